/*
 * Turns each call of the "agent" tool into a call of one resource handler. The input is parsed, a
 * resource is taken from it or implied by its action, and the handler gets the tool itself so it
 * can reach the pool and the services held here. Sub-agents come through a shared cell that may
 * still be empty at construction, while advisor deliberation and memory search are optional and
 * stay null unless attached. Calls run on a const object and keep nothing between them.
 */
#include "tools/bot/bot_tool.hpp"

#include <utility>

#include "tools/domain_input.hpp"
#include "tools/resources.hpp"

namespace vexo::tools::bot {
namespace {

// Ends both error texts of run, so a model that picked a wrong resource can correct itself; it has
// to match the enum in schema and the chain of comparisons in run.
constexpr std::string_view kAvailable = "Available: memory, task, session, context, advisors, ask";

// The schema gives "action" as a free string, so this text is where the model learns which actions
// belong to which resource. A new action in a handler has to be added here too.
constexpr const char* kDescription =
    "Agent self-management \u2014 memory, tasks, sessions, context, advisors, and ask.\n\n"
    "Resources and Actions:\n"
    "- memory: store, recall, search, list, delete, clear\n"
    "- task: spawn, orchestrate, status, cancel, create, update, list, delete\n"
    "- session: list, history, status, clear, query (cross-session search)\n"
    "- context: summary, reset, compact\n"
    "- advisors: deliberate, list\n"
    "- ask: prompt, confirm, select\n\n"
    "Examples:\n"
    "  agent(resource: \"memory\", action: \"store\", key: \"user_name\", value: \"Alice\")\n"
    "  agent(resource: \"memory\", action: \"recall\", key: \"user_name\")\n"
    "  agent(resource: \"task\", action: \"create\", subject: \"Research topic X\")\n"
    "  agent(resource: \"session\", action: \"list\")\n"
    "  agent(resource: \"session\", action: \"query\", query: \"deployment issue\")\n"
    "  agent(resource: \"advisors\", action: \"deliberate\", task: \"How to approach X\")";

nlohmann::json property(std::string_view type, std::string_view description) {
  return {{"type", type}, {"description", description}};
}

}  // namespace

BotTool::BotTool(db::DbPool pool, std::shared_ptr<OrchestratorCell> orchestrator)
    : pool_(std::move(pool)), orchestrator_(std::move(orchestrator)) {}

// Callable only on a temporary or a moved tool, so attachments chain: BotTool(pool,
// cell).with_advisors(d).with_memory_search(s). A null handle is allowed and makes deliberation
// fall back to the advisors table.
BotTool BotTool::with_advisors(std::shared_ptr<AdvisorDeliberator> deliberator) && {
  deliberator_ = std::move(deliberator);
  return std::move(*this);
}

BotTool BotTool::with_memory_search(std::shared_ptr<MemorySearch> search) && {
  memory_search_ = std::move(search);
  return std::move(*this);
}

// Asks the cell on each call instead of caching, so an orchestrator set after construction is
// still seen. The returned shared_ptr keeps it alive for the caller.
std::shared_ptr<SubAgentOrchestrator> BotTool::orchestrator() const {
  return orchestrator_ ? orchestrator_->get() : nullptr;
}

std::string BotTool::description() const { return kDescription; }

nlohmann::json BotTool::schema() const {
  nlohmann::json resource = property("string", "Resource type");
  resource["enum"] = {"memory", "task", "session", "context", "advisors", "ask"};
  nlohmann::json properties = {
      {"resource", std::move(resource)},
      {"action", property("string", "Action to perform")},
      {"key", property("string", "Memory key")},
      {"value", property("string", "Memory value or field value")},
      {"namespace", property("string", "Memory namespace (e.g. tacit/general, entity/people)")},
      {"query", property("string", "Search query")},
      {"limit", property("integer", "Max results")},
      {"subject", property("string", "Task subject")},
      {"status", property("string", "Task status: pending, in_progress, completed")},
      {"task_id", property("string", "Task ID for updates")},
      {"prompt", property("string", "Sub-agent prompt or orchestration task description")},
      {"description", property("string", "Short description of the sub-agent task")},
      {"agent_type", property("string", "Sub-agent type: general, explore, plan")},
      {"model_override", property("string", "Model override for sub-agent")},
      {"wait", property("boolean", "Wait for sub-agent to complete (default: true)")},
      {"session_id", property("string", "Session ID")},
      {"task", property("string", "Task description for advisor deliberation")},
      {"text", property("string", "Text for ask prompts")},
      {"options", property("array", "Options for select action")},
  };
  // Only "action" is required, because run can derive a missing resource from it.
  return {{"type", "object"}, {"properties", std::move(properties)}, {"required", {"action"}}};
}

ToolResult BotTool::execute(const ToolContext& context, nlohmann::json input, std::stop_token stop) const {
  return run(context, input, std::move(stop));
}

// The parsed form serves only to settle the resource; handlers get the raw input and read "action"
// and their other members again.
ToolResult BotTool::run(const ToolContext& context, const nlohmann::json& input, std::stop_token stop) const {
  auto parsed = parse_domain_input(input);
  if (!parsed) return ToolResult::error("Failed to parse input: " + parsed.error());
  std::string resource = parsed->resource;
  // An action that implies no resource leaves this empty, which the next check turns into an
  // error.
  if (resource.empty()) resource = std::string(agent_resource_for_action(parsed->action));
  if (resource.empty()) return ToolResult::error("Resource is required. " + std::string(kAvailable));

  // At most one branch runs, so moving the stop token in two of them is fine.
  if (resource == "memory") return memory_action(*this, input, context);
  if (resource == "task") return task_action(*this, input, context, std::move(stop));
  if (resource == "session") return session_action(*this, input, context);
  if (resource == "context") return context_action(*this, input, context);
  if (resource == "advisors") return advisors_action(*this, input, std::move(stop));
  if (resource == "ask") return ask_action(input);
  return ToolResult::error("Resource " + resource + " not available. " + std::string(kAvailable));
}

}  // namespace vexo::tools::bot
