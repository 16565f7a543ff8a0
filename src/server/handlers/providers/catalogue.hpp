#pragma once
// The model catalogue edit routes: the default model and its fallbacks, the task and lane routing with the
// aliases, and the switch of each agent command-line program. Each reads models.yaml, changes the named parts
// and writes it whole; only the program switch also rebuilds the live provider list. Edits in this process
// take turns from reading to writing, so two overlapping edits both survive.
#include <string_view>

#include "server/app_state.hpp"
#include "server/handlers/common/request.hpp"
#include "server/http/middleware/answer.hpp"

namespace vexo::server::handlers::provider {

// PUT /models/config: a non-empty string primary and an array of fallbacks (its strings) -> {primary, success}.
middleware::Answer update_models_config(const RequestBody& body);
// PUT /models/task-routing: the five task texts, the fallbacks map, laneRouting and aliases -> {message}.
middleware::Answer update_task_routing(const RequestBody& body);
// PUT /models/cli/{cliId}: the boolean active of the entry with this exact id, then the rebuild -> {message}.
middleware::Answer update_cli_provider(const AppState& state, std::string_view cli_id, const RequestBody& body);

}  // namespace vexo::server::handlers::provider
