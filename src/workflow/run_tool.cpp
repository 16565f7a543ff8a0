/*
 * Turns the registry's definitions into engine tools; each shares ownership of the registry, so it
 * can outlive the caller's own pointer.
 */
#include "workflow/run_tool.hpp"

namespace vexo::workflow {

ToolList wrap_registry_tools(const std::shared_ptr<const tools::ToolRegistry>& registry, bool skip_mcp) {
  ToolList out;
  for (auto& definition : registry->definitions()) {
    if (skip_mcp && definition.name.starts_with("mcp__")) continue;
    out.push_back(std::make_shared<WorkflowRunTool>(std::move(definition), registry));
  }
  return out;
}

}  // namespace vexo::workflow
