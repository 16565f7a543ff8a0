/*
 * Translates between JSON and the workflow tool's structs, decoding a call in one direction and
 * building summaries in the other. Decoding checks types only; whether a missing or empty member
 * matters is left to the action that uses it.
 */
#include "tools/workflows/work_tool.hpp"

namespace vexo::tools::workflows {
namespace {

// Reads one optional string member into out; the reason when it holds another JSON type.
std::expected<void, std::string> read_string(const nlohmann::json& input, const char* key, std::string& out) {
  const auto it = input.find(key);
  // An absent member leaves the default in place, but an explicit null is a type error.
  if (it == input.end()) return {};
  if (!it->is_string()) {
    return std::unexpected(std::string("invalid type: ") + it->type_name() + ", expected a string for `" + key + "`");
  }
  out = it->get<std::string>();
  return {};
}

}  // namespace

std::expected<WorkInput, std::string> decode_work_input(const nlohmann::json& input) {
  if (!input.is_object())
    return std::unexpected(std::string("invalid type: ") + input.type_name() + ", expected an object");
  WorkInput decoded;
  // The pointers lead into the local result, so one loop can fill it. The first wrong member in
  // this order decides the error.
  const std::pair<const char*, std::string*> strings[] = {
      {"resource", &decoded.resource}, {"action", &decoded.action},
      {"code", &decoded.code},         {"id", &decoded.id},
      {"name", &decoded.name},         {"definition", &decoded.definition},
  };
  for (const auto& [key, out] : strings) {
    if (auto read = read_string(input, key, *out); !read) return std::unexpected(read.error());
  }
  // Copied with whatever JSON type it has. Members not named in this function are ignored.
  if (const auto it = input.find("inputs"); it != input.end()) decoded.inputs = *it;
  return decoded;
}

nlohmann::json workflow_summary(const WorkflowInfo& info) {
  return {{"id", info.id},
          {"name", info.name},
          {"version", info.version},
          {"description", info.description},
          {"isEnabled", info.is_enabled},
          {"triggerCount", info.trigger_count},
          {"activityCount", info.activity_count}};
}

nlohmann::json run_summary(const WorkflowRunInfo& run) {
  // Writes an empty optional as null, so the answer has the same keys for a running and a finished
  // run.
  const auto or_null = [](const auto& value) { return value ? nlohmann::json(*value) : nlohmann::json(); };
  return {{"id", run.id},
          {"workflowId", run.workflow_id},
          {"status", run.status},
          {"triggerType", run.trigger_type},
          {"totalTokensUsed", or_null(run.total_tokens_used)},
          {"error", or_null(run.error)},
          {"startedAt", run.started_at},
          {"completedAt", or_null(run.completed_at)}};
}

}  // namespace vexo::tools::workflows
