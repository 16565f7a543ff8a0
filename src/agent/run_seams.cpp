#include "agent/run_seams.hpp"

#include <nlohmann/json.hpp>

#include "agent/turn_payload.hpp"
#include "common/json_record.hpp"
#include "pakt/hooks.hpp"

namespace vexo::agent {
namespace {

namespace jr = common::json_record;

// The system_prompt of a pre-send reply: an object whose "system_prompt" is a string or null (other keys
// skipped, the key twice unreadable), or an array whose first element is that value. Nothing when unreadable.
std::optional<std::string> seams_pre_send_reply(const std::string& reply) {
  auto parsed = jr::parse(reply);
  if (!parsed) return std::nullopt;
  const jr::Value* found = nullptr;
  if (parsed->kind == jr::Value::Kind::Object) {
    for (std::size_t i = 0; i < parsed->keys.size(); ++i) {
      if (parsed->keys[i].text != "system_prompt") continue;
      if (found != nullptr) return std::nullopt;
      found = &parsed->items[i];
    }
  } else if (parsed->kind == jr::Value::Kind::Array && !parsed->items.empty()) {
    found = &parsed->items.front();
  }
  if (found == nullptr || found->kind != jr::Value::Kind::String) return std::nullopt;
  return found->text;
}

}  // namespace

std::optional<std::string> RunHooks::should_stop(const std::string&, std::uint64_t, const std::vector<std::string>&,
                                                 bool) {
  return std::nullopt;
}
std::vector<steering::SteeringMessage> RunHooks::steering(const steering::SteeringContext&) { return {}; }
std::optional<std::string> RunHooks::pre_send(const std::string&, std::size_t) { return std::nullopt; }
std::optional<std::string> RunHooks::post_receive(const std::string&, std::size_t) { return std::nullopt; }
void RunHooks::message_append(const std::string&, const std::string&, const std::string&) {}
void RunHooks::agent_turn(const std::string&, std::uint64_t, const std::vector<std::string>&,
                          const std::vector<std::string>&, bool) {}

std::optional<std::string> DispatcherHooks::pre_send(const std::string& system_prompt, std::size_t message_count) {
  static constexpr std::string_view kHook = "message.pre_send";
  if (!dispatcher_ || !dispatcher_->has_subscribers(kHook)) return std::nullopt;
  nlohmann::ordered_json payload;
  payload["system_prompt"] = system_prompt;
  payload["message_count"] = message_count;
  const std::string reply =
      dispatcher_->apply_filter(kHook, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)).payload;
  auto replacement = seams_pre_send_reply(reply);
  if (!replacement || replacement->empty()) return std::nullopt;
  return replacement;
}

void DispatcherHooks::message_append(const std::string& session_id, const std::string& role,
                                     const std::string& content) {
  static constexpr std::string_view kHook = "session.message_append";
  if (!dispatcher_ || !dispatcher_->has_subscribers(kHook)) return;
  nlohmann::ordered_json payload;
  payload["session_id"] = session_id;
  payload["role"] = role;
  payload["content"] = content;
  dispatcher_->do_action(kHook, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void DispatcherHooks::agent_turn(const std::string& session_id, std::uint64_t turn,
                                 const std::vector<std::string>& tool_calls,
                                 const std::vector<std::string>& total_tool_calls, bool has_active_task) {
  static constexpr std::string_view kHook = "agent.turn";
  if (!dispatcher_ || !dispatcher_->has_subscribers(kHook)) return;
  const AgentTurnPayload payload{.session_id = session_id,
                                 .turn = turn,
                                 .tool_calls = tool_calls,
                                 .total_tool_calls = total_tool_calls,
                                 .has_active_task = has_active_task};
  dispatcher_->do_action(kHook, payload.to_json());
}

LoadedMemory MemoryServices::load(const std::string&) { return {}; }
std::string MemoryServices::identity_prompt(const LoadedMemory&, const std::string&) { return {}; }
std::string MemoryServices::relevant_memories(const std::string&, const std::string&, const std::set<std::int64_t>&) {
  return {};
}
void MemoryServices::schedule_extraction(std::vector<db::queries::ChatMessage>, const std::string&,
                                         const std::string&) {}

bool ScreenshotVerifier::verify(std::vector<ToolSlot>&, const ai::ProviderPtr&, std::stop_token) { return true; }

bool AutoContinuation::maybe_continue(const ContinuationInput&) { return false; }

void ObjectiveDetector::start(const std::string&, const std::string&) {}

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
