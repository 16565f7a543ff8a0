#pragma once
// The "emit" tool: puts a named event on the tool event bus so that role workflows subscribed to its
// source start. Registered once for agent runs and created afresh for every workflow activity.
#include "tools/event_bus.hpp"
#include "tools/tool.hpp"

namespace vexo::tools {

class EmitTool final : public Tool {
 public:
  explicit EmitTool(EventBus bus) : bus_(std::move(bus)) {}

  std::string_view name() const override { return "emit"; }
  std::string description() const override;
  nlohmann::json schema() const override;
  bool requires_approval() const override { return false; }
  // Needs "source" (a non-empty string); "payload" is any JSON value ({} when absent). The event carries
  // the context's session key as its origin text and the call's origin.
  ToolResult execute(const ToolContext& context, nlohmann::json input, std::stop_token stop) const override;

 private:
  EventBus bus_;
};

}  // namespace vexo::tools
