#pragma once
// GET /update/check and POST /update/apply: whether a newer release exists, and bringing the application up
// to date (a staged verified download first, else check, download and verify now), installing in the
// background after the answer.
#include <functional>

#include "server/app_state.hpp"
#include "server/http/api_handler.hpp"
#include "server/http/middleware/answer.hpp"
#include "updater/release_server.hpp"

namespace vexo::server::handlers::agent {

// What the apply route uses besides the state: the release server and how an installation starts.
struct UpdateApply {
  updater::ReleaseServer release_server = updater::release_server();
  std::function<void(PendingUpdate)> start_installation;
};

// The running executable replaced by the verified file and restarted, on a thread of its own after 500 ms; a
// failure is logged ERROR "update apply failed: <text>".
void start_installation(PendingUpdate update);

middleware::Answer check_update(const updater::ReleaseServer& release_server);
middleware::Answer apply_update(const AppState& state, const UpdateApply& apply);

// Registers both handlers with the real release server and installation.
void add_update_routes(ApiHandlers& table);

}  // namespace vexo::server::handlers::agent
