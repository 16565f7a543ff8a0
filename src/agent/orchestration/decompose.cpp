/*
 * Asks a model once to split a task and turns the reply into pending graph nodes. decompose_task
 * appends the task to the fixed prompt, sends it through the runner and hands the reply's text to
 * parse_tasks, which cuts out the JSON array and reads it with a shared reader. Nodes are built
 * only after the reply has parsed and its size has been checked, so a caller gets the whole list
 * or one error text.
 */
#include "agent/orchestration/decompose.hpp"

#include "agent/code_fence.hpp"
#include "agent/runner.hpp"
#include "common/json_record.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace vexo::agent::orchestration::decompose {

namespace {

namespace jr = common::json_record;

constexpr std::string_view kDecomposeTarget = "vexo_agent::decompose";
constexpr std::size_t kExcerptBytes = 200;

// Built on the first call and shared by later ones. The model may leave out agent_type and
// depends_on; the other three fields have no default.
const jr::Reader<std::vector<RawTask>>& raw_tasks_reader() {
  static const auto reader = jr::list(jr::record<RawTask>(
      "RawTask", {jr::field("id", &RawTask::id), jr::field("description", &RawTask::description),
                  jr::field("prompt", &RawTask::prompt), jr::field("agent_type", &RawTask::agent_type).or_default(),
                  jr::field("depends_on", &RawTask::depends_on).or_default()}));
  return reader;
}

// The part of the reply that should hold the array.
std::string_view decompose_array_text(std::string_view reply) {
  std::string_view text = common::text::trim(reply);
  if (text.starts_with("```")) text = runner::strip_reply_fences(text);
  const auto open = text.find('[');
  const auto close = text.rfind(']');
  // Drops chatter around the array: in "Ok: [1] bye" open is 4 and close is 6, so three characters
  // from 4 give "[1]". Without a bracket pair, or with the last "]" ahead of the first "[", the
  // length would wrap, so the text stays whole and the reader reports the error.
  if (open != std::string_view::npos && close != std::string_view::npos && close >= open) {
    text = text.substr(open, close - open + 1);
  }
  return text;
}

}  // namespace

const std::string_view kDecompositionPrompt =
    "Break this task into independent sub-tasks. Minimize dependencies \u2014 maximize parallelism.\n"
    "\n"
    "Respond with ONLY a JSON array, no markdown:\n"
    "[\n"
    "  {\"id\": \"1\", \"description\": \"short desc\", \"prompt\": \"detailed instructions\", \"agent_type\": "
    "\"explore\", \"depends_on\": []},\n"
    "  {\"id\": \"2\", \"description\": \"short desc\", \"prompt\": \"detailed instructions\", \"agent_type\": "
    "\"general\", \"depends_on\": [\"1\"]}\n"
    "]\n"
    "\n"
    "Rules:\n"
    "- \"explore\" agents: research, search, read files \u2014 READ ONLY, no modifications\n"
    "- \"plan\" agents: analyze, design, compare \u2014 produce plans, not actions\n"
    "- \"general\" agents: full tool access \u2014 create, modify, execute\n"
    "- If a task needs output from another, add it to depends_on\n"
    "- Tasks with empty depends_on run immediately and concurrently\n"
    "- Keep each task focused: one clear objective per task\n"
    "- If the task is simple (single step), return a single-element array\n"
    "- Maximum 10 sub-tasks\n"
    "\n"
    "Task: ";

std::expected<std::vector<RawTask>, std::string> parse_tasks(std::string_view reply) {
  auto tasks = jr::read(decompose_array_text(reply), raw_tasks_reader());
  if (!tasks) {
    // Quotes the uncut reply, so the error also shows what the model wrote around the array.
    return std::unexpected("Failed to parse decomposition JSON: " + tasks.error() +
                           " \u2014 response: " + std::string(common::text::utf8_prefix(reply, kExcerptBytes)));
  }
  return std::move(*tasks);
}

std::expected<std::vector<TaskNode>, std::string> decompose_task(const Runner& runner, std::string_view task) {
  std::string prompt(kDecompositionPrompt);
  prompt += task;
  auto reply = runner.complete_once(prompt);
  if (!reply) return std::unexpected("Decomposition LLM call failed: " + reply.error().message());
  auto raw = parse_tasks(reply->text);
  if (!raw) return std::unexpected(std::move(raw.error()));
  if (raw->empty()) return std::unexpected(std::string("Decomposition returned empty task list"));
  // The prompt only asks for this limit; here it is enforced. An eleventh task rejects the whole
  // list, since a dropped task could be a prerequisite of a kept one. The 10 in this message and
  // in the prompt must change together with kMaxSubTasks.
  if (raw->size() > kMaxSubTasks) {
    return std::unexpected("Decomposition returned " + std::to_string(raw->size()) + " tasks, maximum is 10");
  }
  std::vector<TaskNode> nodes;
  nodes.reserve(raw->size());
  for (auto& element : *raw) {
    // Ids and dependencies are taken over as the model wrote them; run_decomposed validates the
    // graph before it starts several tasks.
    nodes.push_back(TaskNode{.id = std::move(element.id),
                             .prompt = std::move(element.prompt),
                             .description = std::move(element.description),
                             .model_override = {},
                             .depends_on = std::move(element.depends_on),
                             .result = std::nullopt,
                             .error = std::nullopt,
                             .agent_type = agent_type_from_name(element.agent_type),
                             .status = TaskStatus::Pending});
  }
  VLOG_DEBUG(kDecomposeTarget, "decomposed task into sub-tasks", {{"count", static_cast<std::uint64_t>(nodes.size())}});
  return nodes;
}

}  // namespace vexo::agent::orchestration::decompose
