/*
 * Turns the given reason into a successful answer that starts with the exit marker. Nothing is
 * stopped here; the answer text is the only signal.
 */
#include "tools/control/exit_tool.hpp"

#include <nlohmann/json.hpp>

namespace vexo::tools {

std::string ExitTool::description() const {
  return "Stop this workflow early when there is nothing meaningful to do — no items found, condition not met, or "
         "task already complete. This is a clean stop, not an error.\n"
         "\n"
         "Examples:\n"
         "  exit(reason: \"No urgent emails found\")\n"
         "  exit(reason: \"Nothing new since last check\")\n"
         "  exit(reason: \"Condition not met\")";
}

nlohmann::json ExitTool::schema() const {
  return {{"type", "object"},
          {"properties", {{"reason", {{"type", "string"}, {"description", "Why the workflow is exiting early"}}}}},
          {"required", {"reason"}}};
}

ToolResult ExitTool::execute(const ToolContext&, nlohmann::json input, std::stop_token) const {
  std::string reason = "workflow exited early";
  // A missing or non-string reason keeps the default, so the exit works even when the input does
  // not follow the schema.
  if (input.is_object() && input.contains("reason") && input["reason"].is_string()) {
    reason = input["reason"].get<std::string>();
  }
  // For the reason "No items" the answer is "__WORKFLOW_EXIT__:No items", with nothing put between
  // the two.
  return ToolResult::ok(std::string(kMarker) + reason);
}

}  // namespace vexo::tools
