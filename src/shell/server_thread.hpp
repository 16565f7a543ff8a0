#pragma once
// The local server inside the executable's process: start-up and serving run on a thread of their own while
// the main thread stays free; the main thread holds back for a bounded time until the server accepts
// connections. The two share nothing after the configuration is handed over.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "common/error.hpp"
#include "config/app_config.hpp"
#include "db/pool.hpp"
#include "server/http/api_handler.hpp"
#include "server/http/ws_handler.hpp"

namespace vexo::shell {

inline constexpr std::string_view kShellTarget = "vexo";

// The handlers the executable serves the API and outer routes with; `stop` ends the file dialogs they open.
server::ApiHandlers api_handlers(std::stop_token stop);
// The WebSocket endpoints the executable serves.
server::WsHandlers ws_handlers();

class ServerThread {
 public:
  // Starts server::run with the configuration (moved in) and the database pool's settings on a new thread.
  // A failed start-up is logged as ERROR "Server error: <text>" on that thread, with the database file as
  // field `path` when the failure is the database's.
  ServerThread(config::Config config, bool quiet, db::PoolSettings database = {});
  // Asks the server to stop and waits for the thread.
  ~ServerThread();
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  // Asks serving to end; start-up still in progress finishes first.
  void request_stop();
  // Blocks until the server routine has ended.
  void wait();
  // Triggered when the server routine has ended (successfully or not).
  std::stop_token finished() const { return finished_.get_token(); }
  // Triggered once the server accepts connections.
  std::stop_token listening() const { return listening_.get_token(); }
  // The error the routine ended with, once it has ended with one.
  std::optional<common::AppError> error() const;

 private:
  std::stop_source stop_;
  std::stop_source finished_;
  std::stop_source listening_;
  mutable std::mutex mutex_;
  std::optional<common::AppError> error_;
  std::jthread thread_;
};

// Opens a TCP connection to 127.0.0.1:port once and closes it at once; true when it was accepted.
bool try_connect_loopback(std::uint16_t port);

struct ReadinessWait {
  std::uint16_t port = 27895;
  int attempts = 60;
  std::chrono::milliseconds pause{250};
};

// Tries to connect until one attempt succeeds (INFO "Server is ready"), every attempt failed (WARN "Server
// did not become ready in 15s, launching window anyway") or the token is triggered (nothing logged).
// Returns whether the server answered.
bool wait_for_server(const ReadinessWait& wait = {}, std::stop_token stop = {});

}  // namespace vexo::shell
