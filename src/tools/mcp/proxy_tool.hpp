#pragma once
// Tools of remote MCP servers, offered to the model under "mcp__<server>__<tool>" names and forwarded to
// the MCP bridge, which the MCP layer implements as McpCaller.
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "tools/tool.hpp"

namespace vexo::tools {

// What a remote tool call answered: the text items of its content, joined, and its error flag.
struct McpCallOutput {
  std::string text;
  bool is_error = false;
};

// The call path into connected MCP integrations; implemented by the MCP bridge.
class McpCaller {
 public:
  virtual ~McpCaller() = default;
  // Calls the named tool of the integration's live session. The error is the bridge's display text, e.g.
  // "not found: session <integration id>".
  virtual std::expected<McpCallOutput, std::string> call_tool(std::string_view integration_id,
                                                              std::string_view tool_name, nlohmann::json arguments,
                                                              std::stop_token stop) = 0;
};

// One tool of a connected remote server. Always asks for approval and needs no desktop resource.
class ProxyTool final : public Tool {
 public:
  ProxyTool(std::string name, std::string tool_name, std::string description,
            std::optional<nlohmann::json> input_schema, std::string integration_id, std::shared_ptr<McpCaller> bridge);

  std::string_view name() const override { return name_; }
  std::string description() const override { return description_; }
  // The stored schema, or {"type": "object", "properties": {}} when none was given.
  nlohmann::json schema() const override;
  bool requires_approval() const override { return true; }
  // The bridge's answer; "MCP tool call failed: " + its error text when the call fails.
  ToolResult execute(const ToolContext& context, nlohmann::json input, std::stop_token stop) const override;

 private:
  std::string name_;
  std::string tool_name_;
  std::string description_;
  std::string integration_id_;
  std::optional<nlohmann::json> input_schema_;
  std::shared_ptr<McpCaller> bridge_;
};

// The "loop" tool registered while cloud communication is not connected: every call answers that.
class UnconnectedLoopTool final : public Tool {
 public:
  std::string_view name() const override { return "loop"; }
  std::string description() const override;
  nlohmann::json schema() const override;
  bool requires_approval() const override { return false; }
  ToolResult execute(const ToolContext& context, nlohmann::json input, std::stop_token stop) const override;
};

}  // namespace vexo::tools
