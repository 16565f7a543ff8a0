#pragma once
// The points where a run hands over to services that plug in beside the turn loop: app hooks, the memory
// and identity context with its extraction, screenshot descriptions, auto-continuation and objective
// detection. Each is a small interface with a default that does nothing, so a runner works without them and
// each service can be added without touching the loop.
#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "agent/orchestration/steering.hpp"
#include "ai/provider.hpp"
#include "ai/types.hpp"
#include "db/queries/chats.hpp"
#include "tools/tool.hpp"

namespace vexo::pakt {
class HookDispatcher;
}

namespace vexo::agent {

// One executed tool call of a reply with its result; screenshot verification may rewrite the result.
struct ToolSlot {
  ai::SessionToolCall call;
  tools::ToolResult result;
};

// An app's request to stop the run.
struct StopRequest {
  std::optional<std::string> reason;
};

// The runner's app hooks. The default answers as if no app subscribed.
class RunHooks {
 public:
  virtual ~RunHooks() = default;
  // Set when an app asks the run to stop before this pass (with its reason, if it gave one); nothing lets
  // the pass go on.
  virtual std::optional<StopRequest> should_stop(const std::string& session_id, std::uint64_t turn,
                                                 const std::vector<std::string>& total_tool_calls,
                                                 bool has_active_task);
  // Steering messages that apps add for this pass, in the apps' order.
  virtual std::vector<orchestration::steering::SteeringMessage> steering(
      const orchestration::steering::SteeringContext& context);
  // A non-empty replacement of the system prompt, or nothing.
  virtual std::optional<std::string> pre_send(const std::string& system_prompt, std::size_t message_count);
  // The text that replaces the reply text (even an empty one), or nothing to keep it.
  virtual std::optional<std::string> post_receive(const std::string& reply_text, std::size_t tool_calls_count);
  // Tells apps that a message was appended to the session.
  virtual void message_append(const std::string& session_id, const std::string& role, const std::string& content);
  // Tells apps that a pass ended with these tool calls.
  virtual void agent_turn(const std::string& session_id, std::uint64_t turn, const std::vector<std::string>& tool_calls,
                          const std::vector<std::string>& total_tool_calls, bool has_active_task);
};

// Hooks through the app-package dispatcher: the four filters and the two actions. A hook without
// subscribers builds no payload.
class DispatcherHooks : public RunHooks {
 public:
  explicit DispatcherHooks(std::shared_ptr<pakt::HookDispatcher> dispatcher) : dispatcher_(std::move(dispatcher)) {}
  std::optional<StopRequest> should_stop(const std::string& session_id, std::uint64_t turn,
                                         const std::vector<std::string>& total_tool_calls,
                                         bool has_active_task) override;
  std::vector<orchestration::steering::SteeringMessage> steering(
      const orchestration::steering::SteeringContext& context) override;
  std::optional<std::string> pre_send(const std::string& system_prompt, std::size_t message_count) override;
  std::optional<std::string> post_receive(const std::string& reply_text, std::size_t tool_calls_count) override;
  void message_append(const std::string& session_id, const std::string& role, const std::string& content) override;
  void agent_turn(const std::string& session_id, std::uint64_t turn, const std::vector<std::string>& tool_calls,
                  const std::vector<std::string>& total_tool_calls, bool has_active_task) override;

 private:
  std::shared_ptr<pakt::HookDispatcher> dispatcher_;
};

// The identity and memory context loaded for a run.
struct LoadedMemory {
  std::optional<std::string> agent_profile_name;  // the stored agent profile's name, when there is a profile
  std::set<std::int64_t> memory_ids;              // ids of the memories already in the context
  std::any context;                               // the service's own record, handed back to identity_prompt
};

// The memory subsystem as a run uses it. The default knows nothing and schedules nothing.
class MemoryServices {
 public:
  virtual ~MemoryServices() = default;
  virtual LoadedMemory load(const std::string& user_id);
  // Identity, personality, profile, rules and facts for the prompt; may be empty.
  virtual std::string identity_prompt(const LoadedMemory& memory, const std::string& agent_name);
  // A "## Relevant to This Conversation" section for the prompt, or empty text.
  virtual std::string relevant_memories(const std::string& user_id, const std::string& query,
                                        const std::set<std::int64_t>& leave_out);
  // Schedules fact extraction for the session after a run; never waited for.
  virtual void schedule_extraction(std::vector<db::queries::ChatMessage> messages, const std::string& user_id,
                                   const std::string& session_id);
};

// Describes screenshots for providers that cannot see images in tool results. The default leaves the
// results as they are. False: the run was cancelled while verifying.
class ScreenshotVerifier {
 public:
  virtual ~ScreenshotVerifier() = default;
  virtual bool verify(std::vector<ToolSlot>& slots, const std::string& session_id, std::stop_token cancel);
};

// What auto-continuation looks at after a reply without tool calls.
struct ContinuationInput {
  std::string session_id;
  std::string reply_text;
  std::string active_objective;
  std::uint64_t iteration = 0;
  std::uint64_t continuations_so_far = 0;
};

// Continues a run by itself when the model stops to ask for permission. The default never continues.
class AutoContinuation {
 public:
  virtual ~AutoContinuation() = default;
  // True when a continuation message was stored and the loop should run its next pass.
  virtual bool maybe_continue(const ContinuationInput& input);
};

// Detects the session's objective from the user's latest message; runs on its own and is never waited for.
class ObjectiveDetector {
 public:
  virtual ~ObjectiveDetector() = default;
  virtual void start(const std::string& session_id, const std::string& user_text);
};

// The services a runner hands to every run; null members fall back to the defaults.
struct RunExtensions {
  std::shared_ptr<RunHooks> hooks;
  std::shared_ptr<MemoryServices> memory;
  std::shared_ptr<ScreenshotVerifier> screenshots;
  std::shared_ptr<AutoContinuation> continuation;
  std::shared_ptr<ObjectiveDetector> objectives;
  // The same with every null member replaced by its default.
  RunExtensions filled() const;
};

}  // namespace vexo::agent
