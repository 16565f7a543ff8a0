/*
 * Adapts tools for the model around a bridge that does the remote work. A call to ProxyTool passes
 * its stored integration id and remote tool name to the shared bridge, then turns the reply, or
 * the bridge's error, into a ToolResult. UnconnectedLoopTool takes the same kind of call but
 * reaches no bridge and answers with one fixed error.
 */
#include "tools/mcp/proxy_tool.hpp"

#include <utility>

namespace vexo::tools {

ProxyTool::ProxyTool(std::string name, std::string tool_name, std::string description,
                     std::optional<nlohmann::json> input_schema, std::string integration_id,
                     std::shared_ptr<McpCaller> bridge)
    : name_(std::move(name)),
      tool_name_(std::move(tool_name)),
      description_(std::move(description)),
      integration_id_(std::move(integration_id)),
      input_schema_(std::move(input_schema)),
      bridge_(std::move(bridge)) {}

// The fallback names an explicit empty object, so "properties" does not depend on how the JSON
// library reads empty braces.
nlohmann::json ProxyTool::schema() const {
  if (input_schema_) {
    return *input_schema_;
  }
  return nlohmann::json{{"type", "object"}, {"properties", nlohmann::json::object()}};
}

ToolResult ProxyTool::execute(const ToolContext&, nlohmann::json input, std::stop_token stop) const {
  if (!bridge_) {
    return ToolResult::error("MCP tool call failed: bridge not set");
  }
  auto answer = bridge_->call_tool(integration_id_, tool_name_, std::move(input), std::move(stop));
  if (!answer) {
    return ToolResult::error("MCP tool call failed: " + answer.error());
  }
  // A remote tool that reports its own failure keeps its text without the "MCP tool call failed: "
  // prefix; only is_error marks it.
  return ToolResult{std::move(answer->text), std::nullopt, answer->is_error};
}

std::string UnconnectedLoopTool::description() const {
  return "Corvanet communication \u2014 send DMs, manage channels, groups, and topics";
}

nlohmann::json UnconnectedLoopTool::schema() const {
  return nlohmann::json{{"type", "object"},
                        {"properties",
                         {{"resource",
                           {{"type", "string"},
                            {"enum", {"dm", "channel", "group", "topic"}},
                            {"description", "Communication resource"}}},
                          {"action", {{"type", "string"}, {"description", "Action to perform"}}}}},
                        {"required", {"action"}}};
}

ToolResult UnconnectedLoopTool::execute(const ToolContext&, nlohmann::json, std::stop_token) const {
  return ToolResult::error("Corvanet is not connected. Connect to Corvanet first to use communication features.");
}

}  // namespace vexo::tools
