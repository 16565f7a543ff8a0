/*
 * Carries out the calls of the workflow tool by handing them to a manager it does not own. A call
 * is decoded first, then the manager is locked, and then the resource decides the path: empty
 * means a lifecycle action, anything else names the workflow to act on. Each path compares the
 * action by exact text, checks what it needs and turns the manager's failures into error results
 * with a prefix that tells the step.
 */
#include "tools/workflows/work_tool.hpp"

#include <span>
#include <utility>

#include "common/embedded.hpp"

namespace vexo::tools::workflows {

// Belongs to the workflows namespace, so it is distinct from the web tool's function of the same
// name.
std::span<const common::embedded::File> embedded_files();

namespace {

constexpr std::int64_t kRunsShown = 10;
// Starts with a full stop because it is joined straight onto the action name, as in "unknown
// action: foo. Use: ...".
constexpr std::string_view kLifecycleHint =
    ". Use: list, create, install, uninstall, cancel. Or set resource to dispatch to a workflow.";

// Two-space indentation; text that is not valid UTF-8 is replaced rather than failing the answer.
ToolResult pretty(const nlohmann::json& value) {
  return ToolResult::ok(value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

nlohmann::json property(std::string_view type, std::string_view description) {
  return {{"type", type}, {"description", description}};
}

}  // namespace

// Only a weak reference is kept, so the tool does not hold the manager alive and must lock it for
// each call.
WorkTool::WorkTool(std::shared_ptr<WorkflowManager> manager) : manager_(manager) {}

std::string WorkTool::description() const {
  return common::embedded::read(embedded_files(), "description.txt").value_or("");
}

// Extra members are allowed here, and decoding ignores them.
nlohmann::json WorkTool::schema() const {
  return {
      {"type", "object"},
      {"properties",
       {{"resource", property("string", "Name or ID of a workflow to dispatch to. Leave empty for lifecycle actions.")},
        {"action",
         property("string", "Lifecycle: list, create, install, uninstall. Dispatch: run, status, runs, toggle.")},
        {"code", property("string", "Marketplace code for install (WORK-XXXX-XXXX)")},
        {"id", property("string", "Workflow ID for uninstall")},
        {"inputs", property("object", "Input parameters for workflow run")},
        {"name", property("string", "Workflow name (for create)")},
        {"definition", property("string", "Workflow JSON definition (for create)")}}},
      {"required", {"action"}},
      {"additionalProperties", true}};
}

ToolResult WorkTool::execute(const ToolContext& context, nlohmann::json json, std::stop_token) const {
  auto input = decode_work_input(json);
  if (!input) return ToolResult::error("invalid input: " + input.error());
  // The local shared pointer keeps the manager alive until this call returns, which makes the
  // references passed on below valid throughout.
  const auto manager = manager_.lock();
  if (!manager) return ToolResult::error("the workflow manager has stopped");
  if (!input->resource.empty()) return on_workflow(*manager, *input, context.origin);
  return lifecycle(*manager, *input);
}

ToolResult WorkTool::lifecycle(WorkflowManager& manager, const WorkInput& input) const {
  const std::string& action = input.action;
  if (action.empty()) {
    return ToolResult::error(
        "action is required. Use: list, create, install, uninstall, cancel. Or set resource to dispatch to a "
        "workflow.");
  }
  if (action == "list") {
    nlohmann::json workflows = nlohmann::json::array();
    for (const auto& info : manager.list()) workflows.push_back(workflow_summary(info));
    // Read before the array is moved into the answer; a moved-from array would report a size of 0.
    const auto total = workflows.size();
    return pretty({{"total", total}, {"workflows", std::move(workflows)}});
  }
  if (action == "create") {
    // Checked before the name, so a call that lacks both is told about the definition first.
    if (input.definition.empty()) return ToolResult::error("definition is required (workflow JSON)");
    if (input.name.empty()) return ToolResult::error("name is required");
    auto created = manager.create(input.name, input.definition);
    if (!created) return ToolResult::error("create failed: " + created.error());
    return pretty({{"created", true}, {"workflow", workflow_summary(*created)}});
  }
  if (action == "install") {
    if (input.code.empty()) return ToolResult::error("code is required (format: WORK-XXXX-XXXX)");
    auto installed = manager.install(input.code);
    if (!installed) return ToolResult::error("install failed: " + installed.error());
    return pretty({{"installed", true}, {"workflow", workflow_summary(*installed)}});
  }
  if (action == "uninstall") {
    if (input.id.empty()) return ToolResult::error("id is required");
    if (auto removed = manager.uninstall(input.id); !removed) {
      return ToolResult::error("uninstall failed: " + removed.error());
    }
    return ToolResult::ok("Workflow " + input.id + " uninstalled");
  }
  if (action == "cancel") {
    // Here the id names a run, whereas uninstall takes the id of a workflow.
    if (input.id.empty()) return ToolResult::error("id is required (run ID)");
    if (auto cancelled = manager.cancel(input.id); !cancelled) {
      return ToolResult::error("cancel failed: " + cancelled.error());
    }
    return ToolResult::ok("Workflow run " + input.id + " cancelled");
  }
  return ToolResult::error("unknown action: " + action + std::string(kLifecycleHint));
}

ToolResult WorkTool::on_workflow(WorkflowManager& manager, const WorkInput& input, Origin origin) const {
  // The resource may be a name or an ID. After this lookup the manager is called with the found
  // ID, and the messages use the found name, whichever the caller gave.
  auto found = manager.find(input.resource);
  if (!found) return ToolResult::error("workflow not found: " + found.error());
  // These references point into the found record, which therefore has to stay unchanged until the
  // end of the function.
  const std::string& id = found->id;
  const std::string& name = found->name;
  const std::string& action = input.action;
  if (action.empty()) {
    return ToolResult::error("action is required when resource is set. Use: run, status, runs, toggle.");
  }
  if (action == "run") {
    // Absent or null inputs become an empty object, so the manager gets {} and not null; other
    // values pass as given.
    nlohmann::json inputs = input.inputs.is_null() ? nlohmann::json::object() : input.inputs;
    // The run's tool calls keep this call's origin, so a workflow never reaches more than its caller could.
    auto run_id = manager.run(id, std::move(inputs), "agent", origin);
    // Success means that the run was started, not that it has finished, so the answer carries the
    // run ID.
    if (!run_id) return ToolResult::error("run failed: " + run_id.error());
    return pretty({{"started", true},
                   {"runId", *run_id},
                   {"workflow", name},
                   {"message", "Workflow started in background. Use status to check progress."}});
  }
  if (action == "status") {
    // Asks for a single run; the empty check must precede front(), which is undefined on an empty
    // list.
    const auto runs = manager.list_runs(id, 1);
    if (runs.empty()) return ToolResult::ok("No runs found for workflow " + name);
    return pretty(run_summary(runs.front()));
  }
  if (action == "runs") {
    nlohmann::json runs = nlohmann::json::array();
    for (const auto& run : manager.list_runs(id, kRunsShown)) runs.push_back(run_summary(run));
    // Counts the runs in this answer, so it is not the workflow's overall number when the limit
    // cuts the list.
    const auto total = runs.size();
    return pretty({{"workflow", name}, {"runs", std::move(runs)}, {"total", total}});
  }
  if (action == "toggle") {
    auto enabled = manager.toggle(id);
    // The result holds a success or failure and, inside it, the new state. Testing it without the
    // star tells only whether the toggle worked, not whether the workflow is now enabled.
    if (!enabled) return ToolResult::error("toggle failed: " + enabled.error());
    return ToolResult::ok("Workflow " + name + " is now " + (*enabled ? "enabled" : "disabled"));
  }
  return ToolResult::error("unknown action " + action + " for workflow " + name + ". Use: run, status, runs, toggle.");
}

}  // namespace vexo::tools::workflows
