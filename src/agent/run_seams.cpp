/*
 * Supplies the do-nothing defaults for a run's plug-in services and the hook implementation that
 * talks to app packages. Each dispatcher hook first checks for subscribers, then sends a JSON
 * payload under its hook name. Filters parse the reply into an optional answer, and an unreadable
 * reply counts as no answer, so the run carries on unchanged; actions expect no reply. `filled`
 * puts defaults in the empty slots, so the loop can call the services without null checks.
 */
#include "agent/run_seams.hpp"

#include <nlohmann/json.hpp>

#include "agent/hook_replies.hpp"
#include "agent/turn_payload.hpp"
#include "pakt/hooks.hpp"

namespace vexo::agent {
namespace {

// Invalid UTF-8 in prompts or replies is replaced rather than making dump throw. The ordered JSON
// type keeps keys in the order they were inserted.
std::string seams_compact(const nlohmann::ordered_json& payload) {
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::optional<StopRequest> RunHooks::should_stop(const std::string&, std::uint64_t, const std::vector<std::string>&,
                                                 bool) {
  return std::nullopt;
}
std::vector<orchestration::steering::SteeringMessage> RunHooks::steering(
    const orchestration::steering::SteeringContext&) {
  return {};
}
std::optional<std::string> RunHooks::pre_send(const std::string&, std::size_t) { return std::nullopt; }
std::optional<std::string> RunHooks::post_receive(const std::string&, std::size_t) { return std::nullopt; }
void RunHooks::message_append(const std::string&, const std::string&, const std::string&) {}
void RunHooks::agent_turn(const std::string&, std::uint64_t, const std::vector<std::string>&,
                          const std::vector<std::string>&, bool) {}

std::optional<StopRequest> DispatcherHooks::should_stop(const std::string& session_id, std::uint64_t turn,
                                                        const std::vector<std::string>& total_tool_calls,
                                                        bool has_active_task) {
  static constexpr std::string_view kHook = "agent.should_continue";
  // The null check comes first, so a missing dispatcher behaves like one without subscribers.
  if (!dispatcher_ || !dispatcher_->has_subscribers(kHook)) return std::nullopt;
  nlohmann::ordered_json payload;
  payload["session_id"] = session_id;
  payload["turn"] = turn;
  payload["total_tool_calls"] = total_tool_calls;
  payload["has_active_task"] = has_active_task;
  auto reply = hook_replies::read_should_continue(dispatcher_->apply_filter(kHook, seams_compact(payload)).payload);
  // Only a readable reply with `should_continue` false stops the run. A false with the reason
  // "limit" yields a StopRequest carrying "limit"; a false without a reason still stops it.
  if (!reply || reply->should_continue) return std::nullopt;
  return StopRequest{std::move(reply->reason)};
}

std::vector<orchestration::steering::SteeringMessage> DispatcherHooks::steering(
    const orchestration::steering::SteeringContext& context) {
  static constexpr std::string_view kHook = "steering.generate";
  if (!dispatcher_ || !dispatcher_->has_subscribers(kHook)) return {};
  nlohmann::ordered_json payload;
  payload["session_id"] = context.session_id;
  payload["iteration"] = context.iteration;
  auto messages = hook_replies::read_steering(dispatcher_->apply_filter(kHook, seams_compact(payload)).payload);
  // An unreadable reply adds no messages, which the caller can't tell apart from apps having
  // nothing to say.
  return messages ? std::move(*messages) : std::vector<orchestration::steering::SteeringMessage>{};
}

std::optional<std::string> DispatcherHooks::pre_send(const std::string& system_prompt, std::size_t message_count) {
  static constexpr std::string_view kHook = "message.pre_send";
  if (!dispatcher_ || !dispatcher_->has_subscribers(kHook)) return std::nullopt;
  nlohmann::ordered_json payload;
  payload["system_prompt"] = system_prompt;
  payload["message_count"] = message_count;
  auto reply = hook_replies::read_pre_send(dispatcher_->apply_filter(kHook, seams_compact(payload)).payload);
  // Three cases keep the current prompt: an unreadable reply, a reply without a replacement, and
  // an empty replacement. An app therefore can't blank the system prompt through this hook.
  if (!reply || !*reply || (*reply)->empty()) return std::nullopt;
  return std::move(*reply);
}

std::optional<std::string> DispatcherHooks::post_receive(const std::string& reply_text, std::size_t tool_calls_count) {
  static constexpr std::string_view kHook = "message.post_receive";
  if (!dispatcher_ || !dispatcher_->has_subscribers(kHook)) return std::nullopt;
  nlohmann::ordered_json payload;
  payload["response_text"] = reply_text;
  payload["tool_calls_count"] = tool_calls_count;
  auto reply = hook_replies::read_post_receive(dispatcher_->apply_filter(kHook, seams_compact(payload)).payload);
  // Unlike `pre_send`, there is no emptiness test, so an app may replace the reply text with an
  // empty one.
  if (!reply) return std::nullopt;
  return std::move(*reply);
}

void DispatcherHooks::message_append(const std::string& session_id, const std::string& role,
                                     const std::string& content) {
  static constexpr std::string_view kHook = "session.message_append";
  if (!dispatcher_ || !dispatcher_->has_subscribers(kHook)) return;
  nlohmann::ordered_json payload;
  payload["session_id"] = session_id;
  payload["role"] = role;
  payload["content"] = content;
  // Actions only notify: nothing comes back to alter the message.
  dispatcher_->do_action(kHook, seams_compact(payload));
}

void DispatcherHooks::agent_turn(const std::string& session_id, std::uint64_t turn,
                                 const std::vector<std::string>& tool_calls,
                                 const std::vector<std::string>& total_tool_calls, bool has_active_task) {
  static constexpr std::string_view kHook = "agent.turn";
  if (!dispatcher_ || !dispatcher_->has_subscribers(kHook)) return;
  // `tool_calls` holds this pass's calls and `total_tool_calls` the list for the run. This payload
  // has its own type that does the serializing, so `seams_compact` isn't used.
  const AgentTurnPayload payload{.session_id = session_id,
                                 .turn = turn,
                                 .tool_calls = tool_calls,
                                 .total_tool_calls = total_tool_calls,
                                 .has_active_task = has_active_task};
  dispatcher_->do_action(kHook, payload.to_json());
}

// The default record holds an empty `context`, no profile name and no ids.
LoadedMemory MemoryServices::load(const std::string&) { return {}; }
std::string MemoryServices::identity_prompt(const LoadedMemory&, const std::string&) { return {}; }
std::string MemoryServices::relevant_memories(const std::string&, const std::string&, const std::set<std::int64_t>&) {
  return {};
}
void MemoryServices::schedule_extraction(std::vector<db::queries::ChatMessage>, const std::string&,
                                         const std::string&) {}

// True means the run was not cancelled, so the default must return true for the loop to go on with
// the untouched slots.
bool ScreenshotVerifier::verify(std::vector<ToolSlot>&, const std::string&, std::stop_token) { return true; }

// False tells the loop that no continuation message was stored, so no further pass is requested.
bool AutoContinuation::maybe_continue(const ContinuationInput&) { return false; }

void ObjectiveDetector::start(const std::string&, const std::string&) {}

// Works on a copy, so the original keeps its null members. Services already set are shared with
// the copy, not duplicated, and filling an already filled set replaces nothing. A new member needs
// its own line here, or callers that skip the null check would dereference null.
RunExtensions RunExtensions::filled() const {
  RunExtensions out = *this;
  if (!out.hooks) out.hooks = std::make_shared<RunHooks>();
  if (!out.memory) out.memory = std::make_shared<MemoryServices>();
  if (!out.screenshots) out.screenshots = std::make_shared<ScreenshotVerifier>();
  if (!out.continuation) out.continuation = std::make_shared<AutoContinuation>();
  if (!out.objectives) out.objectives = std::make_shared<ObjectiveDetector>();
  return out;
}

}  // namespace vexo::agent
