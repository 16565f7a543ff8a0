#pragma once
// The "exit" tool: lets a workflow activity end its run early and cleanly. It only answers the exit
// marker followed by the reason; the workflow engine turns that answer into the run's "exited" end.
#include "tools/tool.hpp"

namespace vexo::tools {

class ExitTool final : public Tool {
 public:
  // The text an exit answer begins with; the reason follows it directly.
  static constexpr std::string_view kMarker = "__WORKFLOW_EXIT__:";

  std::string_view name() const override { return "exit"; }
  std::string description() const override;
  nlohmann::json schema() const override;
  bool requires_approval() const override { return false; }
  // The marker and "reason" when that is a string (even empty), else "workflow exited early".
  ToolResult execute(const ToolContext& context, nlohmann::json input, std::stop_token stop) const override;
};

}  // namespace vexo::tools
