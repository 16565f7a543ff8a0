/*
 * Turns database rows of workflows, runs, activity results and tool bindings into the JSON objects
 * that the handlers send. The functions are pure mappings from snake_case columns to camelCase
 * keys and do not touch the store. Columns that may hold no value go through json_or_null, so
 * their keys are still present in the object and a client need not test for a missing key.
 */
#include <nlohmann/json.hpp>

#include "server/handlers/common/json_or_null.hpp"
#include "server/handlers/workflows/workflows.hpp"

namespace vexo::server::handlers::workflows {

// Each inner pair starts with a string, which is what makes the JSON library build an object from
// this list; an element of another shape would turn the whole value into an array.
nlohmann::json workflow_json(const db::queries::WorkflowRow& row) {
  return nlohmann::json{{"id", row.id},
                        {"code", json_or_null(row.code)},
                        {"name", row.name},
                        {"version", row.version},
                        {"definition", row.definition},
                        {"skillMd", json_or_null(row.skill_md)},
                        {"manifest", json_or_null(row.manifest)},
                        {"isEnabled", row.is_enabled},
                        {"installedAt", row.installed_at},
                        {"updatedAt", row.updated_at},
                        {"paktPath", json_or_null(row.pakt_path)}};
}

// As the inputs are stored text, they are sent as a JSON string: inputs {"a":1} appear as
// "{\"a\":1}", and a client has to parse them a second time.
nlohmann::json run_json(const db::queries::WorkflowRunRow& row) {
  return nlohmann::json{{"id", row.id},
                        {"workflowId", row.workflow_id},
                        {"triggerType", row.trigger_type},
                        {"triggerDetail", json_or_null(row.trigger_detail)},
                        {"status", row.status},
                        {"inputs", json_or_null(row.inputs)},
                        {"currentActivity", json_or_null(row.current_activity)},
                        {"totalTokensUsed", json_or_null(row.total_tokens_used)},
                        {"error", json_or_null(row.error)},
                        {"errorActivity", json_or_null(row.error_activity)},
                        {"sessionKey", json_or_null(row.session_key)},
                        {"output", json_or_null(row.output)},
                        {"startedAt", row.started_at},
                        {"completedAt", json_or_null(row.completed_at)}};
}

// Carries the run id as well as its own id, so an entry can still be matched to its run once taken
// out of the activities array.
nlohmann::json activity_json(const db::queries::ActivityResultRow& row) {
  return nlohmann::json{{"id", row.id},
                        {"runId", row.run_id},
                        {"activityId", row.activity_id},
                        {"status", row.status},
                        {"tokensUsed", json_or_null(row.tokens_used)},
                        {"attempts", json_or_null(row.attempts)},
                        {"error", json_or_null(row.error)},
                        {"startedAt", row.started_at},
                        {"completedAt", json_or_null(row.completed_at)}};
}

// The column tool_code is sent under the key tool, the one bindings_read tries first, so an entry
// from the list can be sent back in a put as it is.
nlohmann::json tool_binding_json(const db::queries::WorkflowToolBindingRow& row) {
  return nlohmann::json{
      {"id", row.id}, {"workflowId", row.workflow_id}, {"interfaceName", row.interface_name}, {"tool", row.tool_code}};
}

}  // namespace vexo::server::handlers::workflows
