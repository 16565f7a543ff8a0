/*
 * Checks the input for an event source and hands the finished event to the bus. The bus reports
 * nothing back, so the success text does not tell whether a workflow started.
 */
#include "tools/control/emit_tool.hpp"

#include <nlohmann/json.hpp>

namespace vexo::tools {

std::string EmitTool::description() const {
  return "Emit an event that can trigger other workflows. Provide a source string (e.g. 'email.urgent') and "
         "optional payload object.";
}

nlohmann::json EmitTool::schema() const {
  return {{"type", "object"},
          {"properties",
           {{"source",
             {{"type", "string"}, {"description", "Event source identifier, e.g. 'email.urgent' or 'lead.qualified'"}}},
            {"payload", {{"type", "object"}, {"description", "Optional event payload data"}}}}},
          {"required", {"source"}}};
}

ToolResult EmitTool::execute(const ToolContext& context, nlohmann::json input, std::stop_token) const {
  // Null stands for both a non-object input and a missing member, so one test covers them. Past
  // that test the input is known to be an object.
  const auto* source = input.is_object() && input.contains("source") ? &input["source"] : nullptr;
  if (source == nullptr || !source->is_string() || source->get_ref<const std::string&>().empty()) {
    return ToolResult::error("source is required");
  }
  std::string name = source->get<std::string>();
  nlohmann::json payload = input.contains("payload") ? input["payload"] : nlohmann::json::object();
  // The name is copied into the event because the reply below still needs it.
  bus_.emit(ToolEvent::make(name, context.session_key, std::move(payload), context.origin));
  return ToolResult::ok("Event emitted: " + name);
}

}  // namespace vexo::tools
