#pragma once
// The workflows routes: the installed workflows (list, create or install, read, edit, delete, switch on and
// off), their runs (start by hand, list, read with activity results, cancel) and their tool bindings.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "db/queries/workflows.hpp"
#include "server/app_state.hpp"
#include "server/handlers/common/request.hpp"
#include "server/http/api_handler.hpp"

namespace vexo::server::handlers::workflows {

// The eleven-key JSON of a workflow row (isEnabled a number).
nlohmann::json workflow_json(const db::queries::WorkflowRow& row);
// The fourteen-key JSON of a run row (inputs as the stored text).
nlohmann::json run_json(const db::queries::WorkflowRunRow& row);
// The nine-key JSON of an activity result.
nlohmann::json activity_json(const db::queries::ActivityResultRow& row);
// {"id", "workflowId", "interfaceName", "tool"} of a tool binding.
nlohmann::json tool_binding_json(const db::queries::WorkflowToolBindingRow& row);

middleware::Answer list(const AppState& state, std::string_view raw_query);
// Creates the row, writes workflow.json into the workflow's own user directory, installs dependencies.
middleware::Answer install(const AppState& state, const RequestBody& body);
middleware::Answer get(const AppState& state, std::string_view id);
// A changed definition is also written to workflow.json in the workflow's directory, which runs read first.
middleware::Answer update(const AppState& state, std::string_view id, const RequestBody& body);
// Removes the row, its runs and bindings, and its directory when that is the workflow's own.
middleware::Answer remove(const AppState& state, std::string_view id);
middleware::Answer toggle(const AppState& state, std::string_view id);

// The body is read raw: empty gives the inputs {}; "inputs" of an object is taken whatever its type.
middleware::Answer run(const AppState& state, std::string_view id, std::string_view body);
middleware::Answer list_runs(const AppState& state, std::string_view id, std::string_view raw_query);
middleware::Answer get_run(const AppState& state, std::string_view id, std::string_view run_id);
middleware::Answer cancel_run(const AppState& state, std::string_view id, std::string_view run_id);

middleware::Answer get_bindings(const AppState& state, std::string_view id);
// Every element is checked before anything changes; the set is then replaced in one transaction.
middleware::Answer put_bindings(const AppState& state, std::string_view id, const RequestBody& body);

// Registers the handlers above under their route names.
void add_routes(ApiHandlers& table);

}  // namespace vexo::server::handlers::workflows
