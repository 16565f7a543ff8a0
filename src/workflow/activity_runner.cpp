/*
 * Carries out one activity as a conversation with a model. Each round sends the conversation so
 * far, gathers the streamed answer into a RunnerCycle, adds its cost to the token count, runs the
 * requested tools and appends calls and results for the next round. An answer without tool calls,
 * or one from a provider that runs tools itself, becomes the output. Cancelling, a provider
 * failure, an exit marker, repeated unknown tools or a used-up limit ends the activity with an
 * error instead.
 */
#include <algorithm>
#include <limits>
#include <string>

#include "tools/control/exit_tool.hpp"
#include "workflow/engine.hpp"

namespace vexo::workflow {
namespace {

constexpr std::uint32_t kMaxToolCycles = 20;
constexpr std::string_view kExitMarker = tools::ExitTool::kMarker;

// Adds in 64 bits and clamps at 4294967295; a total that wrapped round to a small number would
// slip back under the budget.
std::uint32_t runner_saturating_add(std::uint32_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

// A negative count is taken as 0, since casting it directly would give an enormous unsigned
// number.
std::uint64_t runner_usage_count(std::int32_t count) { return count < 0 ? 0 : static_cast<std::uint64_t>(count); }

// What one model request answered.
struct RunnerCycle {
  std::string text;
  std::vector<ai::SessionToolCall> calls;
  // Providers report running totals, so a cycle costs its largest input plus its largest output count.
  std::uint64_t max_input = 0;
  std::uint64_t max_output = 0;
  // Two events with input 100 and 100 and output 5 and 40 cost 100 + 40 = 140, where adding up
  // every event would give 245.
  void count(const ai::TokenUsage& usage) {
    max_input = std::max(max_input, runner_usage_count(usage.input_tokens));
    max_output = std::max(max_output, runner_usage_count(usage.output_tokens));
  }
};

// Reads one streamed answer to its end; an error event or a cancel ends the attempt.
std::expected<RunnerCycle, WorkflowError> runner_read_cycle(ai::StreamReceiver& receiver,
                                                            const ActivityRequest& request) {
  RunnerCycle cycle;
  for (;;) {
    auto event = receiver.receive(request.stop);
    // Nothing received means either a cancel or a closed channel, and the stop token tells which.
    // A channel that closes without a Done event still yields the text and calls gathered so far.
    if (!event) {
      if (request.stop.stop_requested()) return std::unexpected(WorkflowError::cancelled());
      return cycle;  // the channel closed
    }
    switch (event->kind) {
      case ai::StreamEventKind::Text:
        cycle.text += event->text;
        break;
      case ai::StreamEventKind::ToolCall:
        if (event->tool_call) cycle.calls.push_back(std::move(*event->tool_call));
        break;
      case ai::StreamEventKind::Error:
        return std::unexpected(WorkflowError::activity_failed(request.activity.id, event->error.value_or("")));
      case ai::StreamEventKind::Usage:
        if (event->usage) cycle.count(*event->usage);
        break;
      case ai::StreamEventKind::Done:
        // The last event may carry usage too; as only the maxima are kept, repeating an earlier
        // total adds nothing.
        if (event->usage) cycle.count(*event->usage);
        return cycle;
      default:
        break;
    }
  }
}

// The pointer is borrowed from the list, so it is valid only as long as the list keeps the tool.
// Null means that no tool has this name.
const tools::Tool* runner_find_tool(const ToolList& tools, std::string_view name) {
  for (const auto& tool : tools) {
    if (tool->name() == name) return tool.get();
  }
  return nullptr;
}

std::vector<ai::ToolDefinition> runner_tool_definitions(const ToolList& tools) {
  std::vector<ai::ToolDefinition> out;
  out.reserve(tools.size());
  for (const auto& tool : tools) out.push_back({std::string(tool->name()), tool->description(), tool->schema()});
  return out;
}

}  // namespace

std::expected<ActivityOutput, WorkflowError> WorkflowEngine::run_activity(const ActivityRequest& request) {
  const Activity& activity = request.activity;
  const std::uint32_t budget = activity.token_budget.max;
  auto prompt = build_activity_prompt(activity, request.inputs, request.prior_results, request.tools,
                                      request.skill_texts, request.emit_source);
  const auto definitions = runner_tool_definitions(request.tools);
  std::vector<ai::ChatMessage> conversation{std::move(prompt.user)};
  std::uint32_t tokens_used = 0;
  std::uint32_t tool_cycles = 0;
  std::uint32_t not_found_streak = 0;

  for (;;) {
    if (tool_cycles >= kMaxToolCycles) return std::unexpected(WorkflowError::max_iterations(activity.id));
    // Limits are tested before a request, not after an answer: a budget of 0 fails before the
    // first request, while a final answer that overshoots the budget is still returned.
    if (tokens_used >= budget) {
      return std::unexpected(WorkflowError::token_budget_exceeded(activity.id, tokens_used, budget));
    }
    if (request.stop.stop_requested()) return std::unexpected(WorkflowError::cancelled());

    ai::ChatRequest chat;
    chat.messages = conversation;
    chat.tools = definitions;
    chat.system = prompt.system;
    chat.model = activity.model;
    // The subtraction cannot wrap because tokens_used is below the budget here, and the clamp
    // keeps the cast from turning negative. With a budget of 4096 and 4000 used, the request
    // allows 96 tokens.
    chat.max_tokens = static_cast<std::int32_t>(
        std::min<std::uint32_t>(budget - tokens_used, std::numeric_limits<std::int32_t>::max()));
    auto receiver = request.provider.stream(chat, request.stop);
    if (!receiver) {
      if (request.stop.stop_requested()) return std::unexpected(WorkflowError::cancelled());
      return std::unexpected(WorkflowError::provider(receiver.error().message()));
    }
    auto cycle = runner_read_cycle(*receiver, request);
    if (!cycle) return std::unexpected(std::move(cycle.error()));
    tokens_used = runner_saturating_add(tokens_used, cycle->max_input + cycle->max_output);

    // A provider that runs tools itself has already run the calls it reports: running them here again
    // would repeat their side effects.
    if (cycle->calls.empty() || request.provider.handles_tools()) {
      return ActivityOutput{std::move(cycle->text), tokens_used};
    }

    auto calls = nlohmann::json::array();
    for (const auto& call : cycle->calls)
      calls.push_back({{"id", call.id}, {"name", call.name}, {"input", call.input}});
    // The assistant message with the calls goes in before the tool message, whose results refer
    // back to these calls by id.
    conversation.push_back(ai::ChatMessage{"assistant", cycle->text, std::nullopt, std::move(calls), std::nullopt});

    auto results = nlohmann::json::array();
    bool all_not_found = true;
    for (const auto& call : cycle->calls) {
      tools::ToolResult result;
      if (const tools::Tool* tool = runner_find_tool(request.tools, call.name)) {
        result = tool->execute(request.context, call.input, request.stop);
        // Checked after each tool, so that a cancel during one call keeps the remaining calls from
        // starting.
        if (request.stop.stop_requested()) return std::unexpected(WorkflowError::cancelled());
        // An exit takes effect at once: later calls of the same answer are not run, and the text
        // after the marker travels in the error. A failed result is not read as an exit, even if
        // it starts with the marker.
        if (!result.is_error && result.content.starts_with(kExitMarker)) {
          return std::unexpected(WorkflowError::exited(result.content.substr(kExitMarker.size())));
        }
      } else {
        result = tools::ToolResult::error("tool not found: " + call.name);
      }
      // Stays true only if every call of the round failed this way. The test reads the error text,
      // so a tool's own error containing these words counts as well.
      all_not_found = all_not_found && result.is_error && result.content.find("tool not found") != std::string::npos;
      results.push_back({{"tool_call_id", call.id}, {"content", result.content}, {"is_error", result.is_error}});
    }

    // The first two such rounds go back to the model as error results, giving it a chance to pick
    // another tool; the third in a row ends the activity. One round with any other result sets the
    // count back to 0.
    not_found_streak = all_not_found ? not_found_streak + 1 : 0;
    if (not_found_streak > 2) {
      std::string names;
      for (const auto& call : cycle->calls) names += (names.empty() ? "" : ", ") + call.name;
      return std::unexpected(WorkflowError::activity_failed(activity.id, "repeated tool-not-found for: " + names));
    }
    conversation.push_back(ai::ChatMessage{"tool", "", std::nullopt, std::nullopt, std::move(results)});
    ++tool_cycles;
  }
}

}  // namespace vexo::workflow
