#pragma once
// WorkflowRunTool: one registry tool as a workflow run offers it to the engine. Its calls go through the
// registry with the run's context, exactly as a direct registry call would.
#include <memory>
#include <nlohmann/json.hpp>

#include "tools/registry.hpp"
#include "workflow/engine.hpp"

namespace vexo::workflow {

class WorkflowRunTool final : public tools::Tool {
 public:
  WorkflowRunTool(ai::ToolDefinition definition, std::shared_ptr<const tools::ToolRegistry> registry)
      : definition_(std::move(definition)), registry_(std::move(registry)) {}

  std::string_view name() const override { return definition_.name; }
  std::string description() const override { return definition_.description; }
  nlohmann::json schema() const override { return definition_.input_schema; }
  bool requires_approval() const override { return false; }
  bool requires_approval_for(const nlohmann::json&) const override { return false; }
  std::optional<tools::ToolResourceKind> resource_kind(const nlohmann::json&) const override { return std::nullopt; }
  tools::ToolResult execute(const tools::ToolContext& context, nlohmann::json input,
                            std::stop_token stop) const override {
    return registry_->execute(context, definition_.name, std::move(input), stop);
  }

 private:
  ai::ToolDefinition definition_;
  std::shared_ptr<const tools::ToolRegistry> registry_;
};

// Every registry tool wrapped, in the registry's order; with `skip_mcp` the tools whose names begin
// "mcp__" (remote MCP servers) are left out, as for role automations.
ToolList wrap_registry_tools(const std::shared_ptr<const tools::ToolRegistry>& registry, bool skip_mcp);

}  // namespace vexo::workflow
