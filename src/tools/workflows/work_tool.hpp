#pragma once
// WorkTool, the "work" tool: the model lists, creates, installs and removes workflows, and starts, watches
// and switches one named by "resource". Everything goes through the shared workflow manager; runs start in
// the background and are never waited for.
#include <memory>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>

#include "tools/tool.hpp"
#include "tools/workflows/workflow_manager.hpp"

namespace vexo::tools::workflows {

// The decoded input of one call; absent strings are empty, absent inputs null.
struct WorkInput {
  std::string resource;
  std::string action;
  std::string code;
  std::string id;
  nlohmann::json inputs;
  std::string name;
  std::string definition;
};

// Reads the seven members by name (others ignored); a string member of another JSON type, or an input that
// is not an object, fails with the reason.
std::expected<WorkInput, std::string> decode_work_input(const nlohmann::json& input);

// The JSON forms of the manager's summaries (keys in byte order when written).
nlohmann::json workflow_summary(const WorkflowInfo& info);
nlohmann::json run_summary(const WorkflowRunInfo& run);

class WorkTool final : public Tool {
 public:
  explicit WorkTool(std::shared_ptr<WorkflowManager> manager);

  std::string_view name() const override { return "work"; }
  std::string description() const override;
  nlohmann::json schema() const override;
  bool requires_approval() const override { return true; }
  ToolResult execute(const ToolContext& context, nlohmann::json input, std::stop_token stop) const override;

 private:
  ToolResult lifecycle(WorkflowManager& manager, const WorkInput& input) const;
  ToolResult on_workflow(WorkflowManager& manager, const WorkInput& input, Origin origin) const;

  // Weak: the manager holds the tool registry, which holds this tool.
  std::weak_ptr<WorkflowManager> manager_;
};

}  // namespace vexo::tools::workflows
