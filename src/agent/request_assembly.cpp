// Builds one pass's model request from scratch: context budget and pruning, the tools offered, the
// work-task checklist and steering, the system prompt with the tool guide and the dynamic context, the
// model with its thinking flag, the pre-send hook, and finally the permit for one model call.
#include <nlohmann/json.hpp>

#include "agent/dynamic_context.hpp"
#include "agent/memory/selector.hpp"
#include "agent/prompt.hpp"
#include "agent/pruning.hpp"
#include "agent/run_loop.hpp"
#include "agent/tool_filter.hpp"
#include "common/json_record.hpp"
#include "db/queries/sessions.hpp"

namespace vexo::agent::runner {
namespace {

namespace jr = common::json_record;

// With no overhead at all the window leaves 80000 - 20000 = 60000 for history, and the smallest
// estimate, the 4000 tool base, leaves 56000. The minimum takes over once overhead passes 20000.
constexpr std::uint64_t kAssemblyContextWindow = 80000;
constexpr std::uint64_t kAssemblyReserve = 20000;
constexpr std::uint64_t kAssemblyMinThreshold = 40000;
constexpr std::uint64_t kAssemblyToolBase = 4000;

// One work task from an object with the three string keys (others skipped, a key twice unreadable) or an
// array of exactly three strings.
std::optional<orchestration::steering::WorkTask> assembly_work_task(const jr::Value& value) {
  using Kind = jr::Value::Kind;
  if (value.kind == Kind::Array) {
    // The array form is positional: id, subject, status. ["1", "Write tests", "open"] gives the
    // same task as the object form with those values.
    if (value.items.size() != 3) return std::nullopt;
    for (const auto& item : value.items) {
      if (item.kind != Kind::String) return std::nullopt;
    }
    return orchestration::steering::WorkTask{value.items[0].text, value.items[1].text, value.items[2].text};
  }
  if (value.kind != Kind::Object) return std::nullopt;
  std::optional<std::string> id, subject, status;
  // `keys` and `items` run in parallel, so index i pairs a key with its value.
  for (std::size_t i = 0; i < value.keys.size(); ++i) {
    std::optional<std::string>* slot = nullptr;
    if (value.keys[i].text == "id") slot = &id;
    if (value.keys[i].text == "subject") slot = &subject;
    if (value.keys[i].text == "status") slot = &status;
    if (slot == nullptr) continue;
    // A wanted key with a non-string value rejects the whole task, whereas an unknown key may hold
    // a value of any kind.
    if (slot->has_value() || value.items[i].kind != Kind::String) return std::nullopt;
    *slot = value.items[i].text;
  }
  if (!id || !subject || !status) return std::nullopt;
  return orchestration::steering::WorkTask{*id, *subject, *status};
}

}  // namespace

std::uint64_t overhead_estimate(const std::string& base_prompt, const std::vector<ai::ToolDefinition>& tools) {
  std::uint64_t tool_estimate = kAssemblyToolBase;
  for (const auto& tool : tools) {
    // The replace handler swaps invalid UTF-8 for a replacement character; the default handler
    // would throw here and end the assembly.
    const std::string schema = tool.input_schema.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Both sizes are added before the integer division, so a 300-byte description with a 500-byte
    // schema counts as 200. An 8000-byte base prompt and that single tool then give 2000 + 4000 +
    // 200 = 6200.
    tool_estimate += (tool.description.size() + schema.size()) / 4;
  }
  return base_prompt.size() / 4 + tool_estimate;
}

std::uint64_t prune_threshold(std::uint64_t overhead) {
  // The values are unsigned, so each subtraction is guarded against wrapping to a huge number. An
  // overhead of 10000 leaves 70000 and then 50000; an overhead of 30000 leaves 30000, which is
  // raised to 40000.
  const std::uint64_t available = overhead > kAssemblyContextWindow ? 0 : kAssemblyContextWindow - overhead;
  const std::uint64_t threshold = available < kAssemblyReserve ? 0 : available - kAssemblyReserve;
  return std::max(threshold, kAssemblyMinThreshold);
}

std::vector<orchestration::steering::WorkTask> read_work_tasks(const std::string& text) {
  auto parsed = jr::parse(text);
  if (!parsed || parsed->kind != jr::Value::Kind::Array) return {};
  std::vector<orchestration::steering::WorkTask> tasks;
  for (const auto& item : parsed->items) {
    auto task = assembly_work_task(item);
    // One unreadable item empties the whole checklist, including the tasks already collected, so
    // steering sees a complete list or none.
    if (!task) return {};
    tasks.push_back(std::move(*task));
  }
  return tasks;
}

std::pair<std::string, std::string> split_selected_model(const std::string& selected) {
  const auto slash = selected.find('/');
  // Without a slash the whole text is the model part and the provider part is empty. Only the
  // first slash splits: "a/b/c" becomes {"a", "b/c"}.
  if (slash == std::string::npos) return {std::string(), selected};
  return {selected.substr(0, slash), selected.substr(slash + 1)};
}

std::optional<AssembledRequest> assemble_request(const RunInputs& in, RunState& state,
                                                 const orchestration::steering::SteeringPipeline& steering,
                                                 std::vector<db::queries::ChatMessage> history,
                                                 const std::string& summary) {
  const RunServices& services = in.services;
  std::vector<ai::ToolDefinition> definitions = services.tools->definitions();
  // The estimate covers the full tool set, before filtering, and is kept in the state for later
  // passes.
  if (state.iteration == 1 && !state.overhead_estimate) {
    state.overhead_estimate = overhead_estimate(state.base_prompt, definitions);
  }
  // Once set, the threshold stays fixed for the run, even if the tools change between passes. If
  // no estimate was stored, zero overhead gives 60000.
  if (!state.prune_threshold) state.prune_threshold = prune_threshold(state.overhead_estimate.value_or(0));
  // Everything below, from tool filtering to model choice, works on the pruned history.
  history = pruning::prune_messages(std::move(history), *state.prune_threshold);

  tool_filter::ToolFilterResult filtered = tool_filter::filter_tools(definitions, history, state.called_tool_names);
  // The tool guide and the active-tools section are built from these names, so the prompt
  // describes the same filtered set that goes out in the request.
  std::vector<std::string> offered;
  offered.reserve(filtered.tools.size());
  for (const auto& tool : filtered.tools) offered.push_back(tool.name);

  const std::string work_text =
      db::queries::get_work_tasks(services.sessions.db(), in.session_id).value_or(std::string());

  orchestration::steering::SteeringContext context{
      .session_id = in.session_id,
      .messages = history,
      .objective = state.active_objective,
      .channel = in.channel,
      .agent_name = "Vexo",
      .work_tasks = read_work_tasks(work_text),
      .quota_warning = std::nullopt,
      .iteration = state.iteration,
  };
  std::vector<orchestration::steering::SteeringMessage> steering_messages = steering.generate(context);
  // App messages follow the pipeline's own. `hooks` is dereferenced unchecked here and at the
  // pre-send step, which relies on the extensions having been filled beforehand.
  for (auto& message : services.extensions.hooks->steering(context)) steering_messages.push_back(std::move(message));

  // Steering goes only into the converted request messages; the model choice below is given
  // `history`, not this list.
  std::vector<ai::ChatMessage> messages =
      steering_messages.empty()
          ? to_request_messages(history)
          : to_request_messages(orchestration::steering::inject_messages(history, steering_messages));

  const std::string guide = prompt::build_tool_guide(offered, filtered.matched_groups);
  const std::string active_tools = prompt::active_tools_section(offered);

  std::string selected = in.model;
  // A model named in the inputs wins over classification. With neither a name nor a selector,
  // `selected` stays empty, and so do both of its parts.
  if (selected.empty() && services.selector) selected = memory::selector::classify_task(*services.selector, history);
  // Thinking needs a chosen model, a selector, a reasoning task and model support. The null check
  // must precede the calls that dereference the selector. A model named in the inputs goes through
  // the same test.
  const bool thinking = !selected.empty() && services.selector &&
                        memory::selector::detect_task_signals(history) == memory::selector::TaskKind::Reasoning &&
                        memory::selector::supports_thinking(*services.selector, selected);
  auto [provider_part, model_part] = split_selected_model(selected);

  prompt::DynamicPromptContext dynamic{
      .provider = provider_part,
      .model = model_part,
      .objective = state.active_objective,
      .summary = summary,
      .channel = in.channel,
      .via_cloud = in.channel == "corvanet",
  };
  std::string system =
      state.base_prompt + "\n\n" + guide + "\n\n" + active_tools + prompt::build_dynamic_context(dynamic);
  // A replacement takes the place of the whole assembled prompt, while `static_system` below still
  // carries the base prompt. The count includes steering messages and must be read before
  // `messages` is moved into the request.
  if (auto replaced = services.extensions.hooks->pre_send(system, messages.size())) system = std::move(*replaced);

  ai::ChatRequest request{
      .messages = std::move(messages),
      .tools = std::move(filtered.tools),
      .system = std::move(system),
      .static_system = state.base_prompt,
      .model = model_part,
      .temperature = 0.7,
      .metadata = state.provider_metadata,
      .max_tokens = 4096,
      .thinking = thinking,
  };
  // The permit is taken last, so none is held while the request is being built. On cancellation
  // the finished request is dropped, but the estimate and threshold stay in the state. On success
  // the permit moves into the result and is held along with it.
  auto permit = services.concurrency->acquire(in.cancel);
  if (!permit) return std::nullopt;
  return AssembledRequest{std::move(request), std::move(selected), std::move(provider_part), std::move(*permit)};
}

}  // namespace vexo::agent::runner
