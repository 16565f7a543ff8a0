#pragma once
// server::run: the single start-up routine of the local server. It checks the port, opens the database,
// settles the installation identity, builds every shared service in a fixed order, assembles the request
// pipeline and serves until asked to stop. Only the port check, the database, writing bot_id, binding the
// listener and serving end it with an error; every other step logs and goes on.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "common/error.hpp"
#include "config/app_config.hpp"
#include "db/pool.hpp"
#include "server/app_state.hpp"
#include "server/http/api_handler.hpp"
#include "server/http/ws_handler.hpp"

namespace vexo::server {

inline constexpr std::string_view kStartupTarget = "vexo_server";

// Starts one background service and returns the handle that keeps it running.
using BackgroundService = std::function<std::shared_ptr<void>(std::shared_ptr<const AppState> state)>;

struct RunOptions {
  // No start banner and no ready line (the desktop shell runs the server quiet).
  bool quiet = false;
  // Serving ends, and run() returns success, once this is triggered.
  std::stop_token stop;
  // Called once the listener accepts connections, with the bound port (the configured one, or the one the
  // system picked for port 0) and the handler state the requests see.
  std::function<void(std::uint16_t port, std::shared_ptr<const AppState> state)> on_listening;
  // The API handlers that exist; routes without one answer 501.
  std::shared_ptr<const ApiHandlers> api_handlers;
  // The WebSocket endpoints that exist; their routes answer 501 without one.
  std::shared_ptr<const WsHandlers> ws_handlers;
  // Also admit the web UI's development servers (ports 5173 and 4173) as browser origins.
  bool development_origins = false;
  // The background services started last, in order (the scheduler, the heartbeat), given the finished state.
  // Each runs while the handle it returns is held: until serving ends.
  std::vector<BackgroundService> background_services;
  // The database pool's settings, its 30 s wait for a connection among them (tests shorten it).
  db::PoolSettings database;
};

// Runs start-up and serves; returns when serving ends or a fatal step fails.
std::expected<void, common::AppError> run(config::Config config, RunOptions options = {});

// The trial bind: the port-in-use error when host:port cannot be bound and listened on right now.
std::expected<void, common::AppError> check_port(const std::string& host, std::uint16_t port);

// The start banner line, "Starting server on http://localhost:<port>".
std::string start_banner(std::uint16_t port);

// The warning printed before binding to an address other than 127.0.0.1, localhost or ::1 (exact
// comparison); nothing for those.
std::optional<std::string> non_local_warning(const std::string& host, std::uint16_t port);

}  // namespace vexo::server
