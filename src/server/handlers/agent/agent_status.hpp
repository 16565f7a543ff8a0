#pragma once
// The agent's read-only status displays: whether it can answer (with provider, tool and task counts), the
// platform and version it was built for, and the work lanes with their load. None of them fails or waits on
// a provider rebuild.
#include <nlohmann/json_fwd.hpp>

#include "server/app_state.hpp"
#include "server/http/middleware/answer.hpp"

namespace vexo::server::handlers::agent {

// GET /agent/status: {activeTasks, providers, queuedTasks, status ("ready" or "no_providers"), tools}. The
// provider count is 0 while a rebuild holds the list.
middleware::Answer status(const AppState& state);
// GET /agent/system-info: {arch, os, version} of this build.
nlohmann::json system_info_json();
middleware::Answer system_info();
// GET /agent/lanes: {lanes: [{active, concurrency, description, name, queued}] by name}.
middleware::Answer list_lanes(const AppState& state);

}  // namespace vexo::server::handlers::agent
