// The second half of a pass: the reply is stored with its tool calls and content layout, the reply hooks
// are told, and the tool calls are executed, reported and stored for the next pass.
#include <nlohmann/json.hpp>

#include "agent/run_loop.hpp"
#include "agent/stored_tools.hpp"
#include "common/log.hpp"

namespace vexo::agent::runner {
namespace {

// The ordered type writes id, name and input in this order; plain json would sort the keys.
std::string reply_tool_calls_text(const std::vector<ai::SessionToolCall>& calls) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& call : calls) {
    nlohmann::ordered_json object;
    object["id"] = call.id;
    object["name"] = call.name;
    object["input"] = call.input;
    array.push_back(std::move(object));
  }
  // Invalid UTF-8 in a call is written as the replacement character; the default handler would
  // throw here.
  return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// {"contentBlocks":[...]} when the layout says more than "one text": several blocks, or a single tool block.
std::optional<std::string> reply_metadata_text(const std::vector<ContentPart>& order) {
  // Text, one call, then text again gives three blocks: text, tool with toolCallIndex 0, text. The
  // index points into the reply's tool calls; text blocks carry no text of their own.
  if (order.empty() || (order.size() == 1 && !order.front().is_tool)) return std::nullopt;
  nlohmann::json blocks = nlohmann::json::array();
  for (const auto& part : order) {
    if (part.is_tool) {
      blocks.push_back({{"toolCallIndex", part.tool_index}, {"type", "tool"}});
    } else {
      blocks.push_back({{"type", "text"}});
    }
  }
  return stored_tools::compact(nlohmann::json{{"contentBlocks", std::move(blocks)}});
}

// One result is still wrapped in an array, the form in which stored tool results are parsed.
// image_url and is_error appear only when they apply.
std::string reply_tool_result_text(const ToolSlot& slot) {
  nlohmann::json result{{"content", slot.result.content}, {"tool_call_id", slot.call.id}};
  if (slot.result.image) result["image_url"] = *slot.result.image;
  if (slot.result.is_error) result["is_error"] = true;
  return stored_tools::compact(nlohmann::json::array({std::move(result)}));
}

}  // namespace

PassResult handle_reply(const RunInputs& in, RunState& state, StreamedReply reply, RunEventSink& events) {
  const RunServices& services = in.services;
  RunHooks& hooks = *services.extensions.hooks;
  VLOG_INFO(kLogTarget, "stream complete",
            {{"session_id", in.session_id},
             {"iteration", state.iteration},
             {"content_len", static_cast<std::uint64_t>(reply.text.size())},
             {"tool_call_count", static_cast<std::uint64_t>(reply.tool_calls.size())},
             {"has_error", false}});

  std::string text = std::move(reply.text);
  // The stream's text events went out before this point, so a replacement changes only what is
  // stored and what the later steps see.
  if (auto replaced = hooks.post_receive(text, reply.tool_calls.size())) text = std::move(*replaced);

  // The assistant message is stored before any tool runs, so that results follow their calls in
  // the history. A reply with calls but no text is stored too; one with neither leaves no message.
  if (!text.empty() || !reply.tool_calls.empty()) {
    std::optional<std::string> calls_text;
    if (!reply.tool_calls.empty()) calls_text = reply_tool_calls_text(reply.tool_calls);
    (void)append_session_message(services.sessions, in.session_id, "assistant", text, calls_text, std::nullopt,
                                 reply_metadata_text(reply.content_order));
    hooks.message_append(in.session_id, "assistant", text);
  }

  const bool has_active_task = !state.active_objective.empty();
  // Such a provider has already run the calls itself; executing them below would do the work
  // twice. They stay stored without result messages.
  if (!reply.tool_calls.empty() && reply.provider && reply.provider->handles_tools()) {
    VLOG_INFO(kLogTarget, "CLI provider handled tools via MCP",
              {{"session_id", in.session_id}, {"tool_count", static_cast<std::uint64_t>(reply.tool_calls.size())}});
    return {PassOutcome::LeaveLoop, {}};
  }
  if (reply.tool_calls.empty()) {
    const ContinuationInput continuation{
        .session_id = in.session_id,
        .reply_text = text,
        .active_objective = state.active_objective,
        .iteration = state.iteration,
        .continuations_so_far = state.auto_continuations,
    };
    // A continuation starts another pass without reporting agent_turn; the raised count reaches
    // the next check through continuations_so_far.
    if (services.extensions.continuation->maybe_continue(continuation)) {
      ++state.auto_continuations;
      return {PassOutcome::NextPass, {}};
    }
    hooks.agent_turn(in.session_id, state.iteration, {}, state.called_tool_names, has_active_task);
    VLOG_INFO(kLogTarget, "agentic loop complete", {{"iteration", state.iteration}, {"session_id", in.session_id}});
    return {PassOutcome::LeaveLoop, {}};
  }

  auto name = get_session_cached(services.sessions, in.session_id);
  const tools::ToolContext context{
      .session_key = name ? *name : in.session_id,
      .session_id = in.session_id,
      .user_id = in.user_id,
      .permissions = in.permissions,
      .resource_grants = in.resource_grants,
      .origin = in.origin,
  };
  std::vector<std::string> reply_names;
  for (const auto& call : reply.tool_calls) reply_names.push_back(call.name);
  // The run's list grows by each reply and keeps repeats: after web, a reply calling file twice
  // leaves web, file, file. The hook below gets both this list and the reply's own names.
  state.called_tool_names.insert(state.called_tool_names.end(), reply_names.begin(), reply_names.end());

  auto slots = execute_tool_calls(in, reply.tool_calls, context, events);
  // Results are stored only after execution and the screenshot check both succeed; a stop at
  // either one ends the run with the calls stored but none of their results.
  if (!slots) return {PassOutcome::EndQuietly, {}};
  if (!services.extensions.screenshots->verify(*slots, in.session_id, in.cancel)) {
    return {PassOutcome::EndQuietly, {}};
  }
  // Each slot becomes its own tool message with empty content, its output held in the results
  // field and tied to the call by tool_call_id.
  for (const auto& slot : *slots) {
    (void)append_session_message(services.sessions, in.session_id, "tool", "", std::nullopt,
                                 reply_tool_result_text(slot), std::nullopt);
  }
  hooks.agent_turn(in.session_id, state.iteration, reply_names, state.called_tool_names, has_active_task);
  return {PassOutcome::NextPass, {}};
}

}  // namespace vexo::agent::runner
