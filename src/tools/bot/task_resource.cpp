// The "task" resource: sub-agents through the orchestrator, and the model's own rows of pending_tasks.
#include <nlohmann/json.hpp>
#include <string>

#include "common/random.hpp"
#include "common/text.hpp"
#include "db/queries/pending_tasks.hpp"
#include "tools/bot/bot_tool.hpp"
#include "tools/bot/fields.hpp"

namespace vexo::tools::bot {
namespace {

constexpr std::string_view kNotReady = "Sub-agent orchestrator not ready";
constexpr std::size_t kDescriptionBytes = 80;

// Runs one sub-agent. Two failures are told apart: no result at all is reported as a failed spawn,
// while a result with success false is the sub-agent's own failure and is reported with its task
// id.
ToolResult task_spawn(const BotTool& tool, const nlohmann::json& input, const ToolContext& context,
                      std::stop_token stop) {
  std::string prompt = text_or(input, "prompt");
  // Without a description the start of the prompt serves, at most 80 bytes of it. This has to
  // happen before the prompt is moved into the request below.
  std::string description =
      text_member(input, "description").value_or(std::string(common::text::utf8_prefix(prompt, kDescriptionBytes)));
  std::string agent_type = text_or(input, "agent_type", "general");
  std::string model_override = text_or(input, "model_override");
  const bool wait = bool_or(input, "wait", true);
  if (prompt.empty()) return ToolResult::error("prompt is required for task spawn");
  // Fetched once and kept in a local, so the null test and the call use the same orchestrator.
  const auto orchestrator = tool.orchestrator();
  if (!orchestrator) return ToolResult::error(std::string(kNotReady));

  // Filled by position, so the order must follow the members of SubAgentRequest. Several
  // neighbours are strings, and swapping two of them would still compile.
  SubAgentRequest request{std::move(prompt),  std::move(description), std::move(agent_type), std::move(model_override),
                          context.session_id, context.session_key,    context.user_id,       wait};
  auto result = orchestrator->spawn(std::move(request), std::move(stop));
  if (!result) return ToolResult::error("Failed to spawn sub-agent: " + result.error());
  if (result->success) return ToolResult::ok("Sub-agent [" + result->task_id + "] completed:\n\n" + result->output);
  return ToolResult::error("Sub-agent [" + result->task_id + "] failed: " + result->error.value_or(""));
}

ToolResult task_orchestrate(const BotTool& tool, const nlohmann::json& input, const ToolContext& context,
                            std::stop_token stop) {
  std::string prompt = text_or(input, "prompt");
  if (prompt.empty()) return ToolResult::error("prompt is required for orchestration");
  const auto orchestrator = tool.orchestrator();
  if (!orchestrator) return ToolResult::error(std::string(kNotReady));
  // The user id stays empty: the decomposed parts run as the owner's own work.
  auto result = orchestrator->orchestrate(std::move(prompt), std::string(), context.session_id, std::move(stop));
  if (!result) return ToolResult::error("Orchestration failed: " + result.error());
  if (result->success) {
    return ToolResult::ok("Orchestration [" + result->task_id + "] completed:\n\n" + result->output);
  }
  // The output is kept in the failure text as well, so whatever was produced still reaches the
  // caller.
  return ToolResult::error("Orchestration [" + result->task_id + "] had failures:\n\n" + result->output +
                           "\n\nError: " + result->error.value_or(""));
}

// Answers in one of two modes. Without a task_id it lists the orchestrator's active sub-agents and
// does not read the table; with one it asks the orchestrator first and then pending_tasks, so an
// id known to either is found.
ToolResult task_status(const BotTool& tool, const nlohmann::json& input) {
  const std::string task_id = text_or(input, "task_id");
  const auto orchestrator = tool.orchestrator();
  if (task_id.empty()) {
    // The list of active sub-agents comes from the orchestrator alone, so without it an id is
    // needed; with an id the table can still answer.
    if (!orchestrator) return ToolResult::error("task_id is required, or orchestrator not ready");
    const auto active = orchestrator->list_active();
    if (active.empty()) return ToolResult::ok("No active sub-agents.");
    std::string text = std::to_string(active.size()) + " active sub-agents:\n";
    for (std::size_t i = 0; i < active.size(); ++i) {
      if (i > 0) text += "\n";
      text += "- [" + active[i].task_id + "] " + active[i].description + " (" + active[i].status + ")";
    }
    return ToolResult::ok(std::move(text));
  }
  if (orchestrator) {
    // A failure here falls back to the table on purpose: the task may belong to an earlier process.
    if (auto status = orchestrator->status(task_id)) return ToolResult::ok(std::move(*status));
  }
  // Reached without an orchestrator or when it gave no status for this id. The outer layer of the
  // result is a failed query, the inner one a row that does not exist, and each has its own error.
  auto row = db::queries::get_pending_task(tool.pool(), task_id);
  if (!row) return ToolResult::error("Failed to get status: " + row.error().message());
  if (!*row) return ToolResult::error("Task '" + task_id + "' not found");
  const auto& task = **row;
  return ToolResult::ok("Task: " + task.id + "\nType: " + task.task_type + "\nStatus: " + task.status);
}

ToolResult task_cancel(const BotTool& tool, const nlohmann::json& input) {
  const std::string task_id = text_or(input, "task_id");
  if (task_id.empty()) return ToolResult::error("task_id is required for cancel");
  // With an orchestrator its answer is final, success or error; the row in pending_tasks is
  // cancelled directly only when there is none.
  if (const auto orchestrator = tool.orchestrator()) {
    auto cancelled = orchestrator->cancel(task_id);
    if (!cancelled) return ToolResult::error("Failed to cancel: " + cancelled.error());
    return ToolResult::ok("Cancelled task: " + task_id);
  }
  auto cancelled = db::queries::cancel_pending_task(tool.pool(), task_id);
  if (!cancelled) return ToolResult::error("Failed to cancel: " + cancelled.error().message());
  return ToolResult::ok("Cancelled task: " + task_id);
}

// Records a row marked "work" under the current session and starts nothing: the orchestrator is
// not involved here.
ToolResult task_create(const BotTool& tool, const nlohmann::json& input, const ToolContext& context) {
  const std::string subject = text_or(input, "subject");
  if (subject.empty()) return ToolResult::error("subject is required for task creation");
  // The id is made here and passed to the query, but the reply takes it from the returned row.
  const std::string id = common::random::uuid_v4();
  auto row = db::queries::create_pending_task(tool.pool(), id, "work", context.session_id, std::nullopt, subject,
                                              std::nullopt, std::nullopt, std::nullopt, 0);
  if (!row) return ToolResult::error("Failed to create task: " + row.error().message());
  return ToolResult::ok("Created task [" + row->id + "]: " + subject);
}

ToolResult task_update(const BotTool& tool, const nlohmann::json& input) {
  const std::string task_id = text_or(input, "task_id");
  const std::string status = text_or(input, "status");
  if (task_id.empty() || status.empty()) return ToolResult::error("task_id and status are required");
  // Checked first so that an update of no task is not reported as done.
  auto row = db::queries::get_pending_task(tool.pool(), task_id);
  if (!row) return ToolResult::error("Failed to update task: " + row.error().message());
  if (!*row) return ToolResult::error("Task '" + task_id + "' not found");
  // The status goes to the query as given; only an empty one was turned away above.
  auto updated = db::queries::set_pending_task_status(tool.pool(), task_id, status);
  if (!updated) return ToolResult::error("Failed to update task: " + updated.error().message());
  return ToolResult::ok("Updated task " + task_id + " to " + status);
}

// Asks the table with "pending" and has task_lines format the rows. Active sub-agents come from
// task_status without an id instead.
ToolResult task_list(const BotTool& tool) {
  auto rows = db::queries::list_pending_tasks(tool.pool(), "pending");
  if (!rows) return ToolResult::error("Failed to list tasks: " + rows.error().message());
  if (rows->empty()) return ToolResult::ok("No pending tasks.");
  return ToolResult::ok(std::to_string(rows->size()) + " tasks:\n" + task_lines(*rows));
}

// Issues the same cancel query that task_cancel uses when there is no orchestrator, and the reply
// says "Cancelled" accordingly. The orchestrator is not asked, even when there is one.
ToolResult task_delete(const BotTool& tool, const nlohmann::json& input) {
  const std::string task_id = text_or(input, "task_id");
  if (task_id.empty()) return ToolResult::error("task_id is required");
  auto cancelled = db::queries::cancel_pending_task(tool.pool(), task_id);
  if (!cancelled) return ToolResult::error("Failed to cancel task: " + cancelled.error().message());
  return ToolResult::ok("Cancelled task: " + task_id);
}

}  // namespace

// Gives one line per task, such as "- [a1] Buy milk — work (pending)", with newlines between the
// lines but none at the end. An empty list gives an empty string, so task_list answers that case
// itself before it adds a header.
std::string task_lines(const std::vector<db::queries::PendingTask>& tasks) {
  std::string text;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (i > 0) text += "\n";
    text +=
        "- [" + tasks[i].id + "] " + tasks[i].prompt + " \u2014 " + tasks[i].task_type + " (" + tasks[i].status + ")";
  }
  return text;
}

// Only spawn and orchestrate take the stop token. Both branches may move it because at most one of
// them runs.
ToolResult task_action(const BotTool& tool, const nlohmann::json& input, const ToolContext& context,
                       std::stop_token stop) {
  const std::string action = text_or(input, "action");
  if (action == "spawn") return task_spawn(tool, input, context, std::move(stop));
  if (action == "orchestrate") return task_orchestrate(tool, input, context, std::move(stop));
  if (action == "status") return task_status(tool, input);
  if (action == "cancel") return task_cancel(tool, input);
  if (action == "create") return task_create(tool, input, context);
  if (action == "update") return task_update(tool, input);
  if (action == "list") return task_list(tool);
  if (action == "delete") return task_delete(tool, input);
  return ToolResult::error("Unknown task action: " + action +
                           ". Available: spawn, orchestrate, status, cancel, create, update, list, delete");
}

}  // namespace vexo::tools::bot
