#pragma once
// The roles routes: roles as documents (create, list with the role folders on disk, read, edit, delete,
// duplicate), their activation and the active list, role chat, dependency installs, event sources, and the
// workflow bindings of one role with their triggers. A role lives in its row, its binding rows, its own
// directory and, while active, its registry record and worker; these routes keep them in step.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "server/app_state.hpp"
#include "server/handlers/common/request.hpp"
#include "server/http/api_handler.hpp"

namespace vexo::server::handlers::roles {

// POST /roles: {"blank": true} makes an active "New Agent"; otherwise the role of "roleMd" and "roleJson" is
// installed with its bindings, triggers and dependencies.
middleware::Answer create(const AppState& state, const RequestBody& body);
// GET /roles: a page of rows and every role folder on disk whose name no row of the page has.
middleware::Answer list(const AppState& state, std::string_view raw_query);
middleware::Answer get(const AppState& state, std::string_view id);
// PUT /roles/{id}: name, description or the whole ROLE.md; the role's directory gets the new files.
middleware::Answer update(const AppState& state, std::string_view id, const RequestBody& body);
// DELETE /roles/{id}: the row, its triggers, worker and registry record, and its own directory.
middleware::Answer remove(const AppState& state, std::string_view id);
// POST /roles/{id}/duplicate: a copy named "<name> (Copy)", active at once.
middleware::Answer duplicate(const AppState& state, std::string_view id);

middleware::Answer activate(const AppState& state, std::string_view id);
middleware::Answer deactivate(const AppState& state, std::string_view id);
middleware::Answer toggle(const AppState& state, std::string_view id);
middleware::Answer list_active(const AppState& state);

// POST /roles/{id}/chat: hands the prompt to chat dispatch on session "role:<id>:web" and answers at once.
middleware::Answer chat(const AppState& state, std::string_view id, const RequestBody& body);
middleware::Answer install_deps(const AppState& state, std::string_view id);
middleware::Answer event_sources(const AppState& state);

middleware::Answer list_bindings(const AppState& state, std::string_view id);
middleware::Answer create_binding(const AppState& state, std::string_view id, const RequestBody& body);
middleware::Answer update_binding(const AppState& state, std::string_view id, std::string_view name,
                                  const RequestBody& body);
middleware::Answer delete_binding(const AppState& state, std::string_view id, std::string_view name);
middleware::Answer toggle_binding(const AppState& state, std::string_view id, std::string_view name);

// Registers one binding's trigger: a cron job for "schedule", one subscription per source for "event" (with
// the inline workflow and emit source read from `config`, a role configuration that may carry "name");
// other types nothing. Failures are logged.
void register_bindings(const AppState& state, std::string_view role_id, std::string_view binding,
                       std::string_view trigger_type, std::string_view trigger_config, const nlohmann::json& config);

// Registers the handlers above under their route names.
void add_routes(ApiHandlers& table);

}  // namespace vexo::server::handlers::roles
