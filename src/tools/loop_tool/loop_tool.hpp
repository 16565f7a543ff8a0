#pragma once
// The agent tool "loop": the agent's own hand on the cloud comms. Direct messages, channel messages, channel,
// loop and member listings, topic subscriptions and the plugin's state, each at most one call of one comms
// plugin operation. Lists come back as pretty-printed JSON.
#include <memory>

#include "comm/comm_plugin.hpp"
#include "tools/tool.hpp"

namespace vexo::tools::loop_tool {

class LoopTool final : public Tool {
 public:
  explicit LoopTool(std::shared_ptr<comm::CommPlugin> plugin) : plugin_(std::move(plugin)) {}

  std::string_view name() const override { return "loop"; }
  std::string description() const override;
  nlohmann::json schema() const override;
  bool requires_approval() const override { return false; }
  // Whether the plugin is connected is asked first, on every call.
  ToolResult execute(const ToolContext& context, nlohmann::json input, std::stop_token stop) const override;

 private:
  ToolResult dm(const nlohmann::json& input, const std::string& action) const;
  ToolResult channel(const nlohmann::json& input, const std::string& action) const;
  ToolResult group(const nlohmann::json& input, const std::string& action) const;
  ToolResult topic(const nlohmann::json& input, const std::string& action) const;

  std::shared_ptr<comm::CommPlugin> plugin_;
};

}  // namespace vexo::tools::loop_tool
