/*
 * Turns the manager's workflow and run summaries into JSON objects whose keys are written in the
 * order they are assigned here.
 */
#include "tools/workflows/workflow_manager.hpp"

namespace vexo::tools::workflows {

nlohmann::ordered_json to_json(const WorkflowInfo& info) {
  nlohmann::ordered_json out;
  out["id"] = info.id;
  out["name"] = info.name;
  out["version"] = info.version;
  out["description"] = info.description;
  out["isEnabled"] = info.is_enabled;
  out["triggerCount"] = info.trigger_count;
  out["activityCount"] = info.activity_count;
  return out;
}

nlohmann::ordered_json to_json(const WorkflowRunInfo& info) {
  nlohmann::ordered_json out;
  out["id"] = info.id;
  out["workflowId"] = info.workflow_id;
  out["status"] = info.status;
  out["triggerType"] = info.trigger_type;
  // The test is on the optional, not on its value: a run with 0 tokens gives 0, one without a
  // count gives an explicit null, and the key is there either way.
  out["totalTokensUsed"] = info.total_tokens_used ? nlohmann::ordered_json(*info.total_tokens_used) : nullptr;
  out["error"] = info.error ? nlohmann::ordered_json(*info.error) : nullptr;
  out["startedAt"] = info.started_at;
  out["completedAt"] = info.completed_at ? nlohmann::ordered_json(*info.completed_at) : nullptr;
  return out;
}

}  // namespace vexo::tools::workflows
