#pragma once
// The inside of one agent run: its inputs and its state, the task that carries it, and the turn loop with
// the phases of a pass (request assembly, provider call, reply handling). Only Runner and tests use this.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "agent/orchestration/concurrency.hpp"
#include "agent/orchestration/steering.hpp"
#include "agent/runner.hpp"
#include "ai/provider.hpp"
#include "ai/types.hpp"
#include "db/queries/chats.hpp"

namespace vexo::agent::runner {

// Log target of every record of a run.
inline constexpr std::string_view kLogTarget = "vexo_agent::runner";

// What Runner::run hands to a run, after its defaults. Every member has an initializer so that callers
// can build inputs with designated initializers.
struct RunInputs {
  RunServices services;  // clock set, extensions filled (always given)
  std::string session_id{};
  std::string system{};
  std::string model{};
  std::string user_id{};
  std::string channel{};
  std::string model_list{};
  std::string role_id{};
  std::string prompt{};
  std::string force_skill{};
  std::optional<std::string> personality{};
  std::stop_token cancel{};
  std::size_t max_iterations = 100;
  std::optional<std::map<std::string, bool>> permissions{};
  std::optional<std::map<std::string, std::string>> resource_grants{};
  bool skip_memory_extract = false;
  tools::Origin origin = tools::Origin::User;
  std::function<void(const ai::RateLimitInfo&)> on_rate_limit{};
  std::function<void(ai::StreamEvent)> on_event{};  // see RunRequest::on_event

  common::Clock& clock() const { return *services.clock; }
};

// The sending end of a run's events. Sends wait while 100 events are unread; a send to a caller that has
// gone, or one cut short by the stop token, is dropped and the run goes on. With an observer, every event
// goes to it instead and the channel only closes at the end.
class RunEventSink {
 public:
  explicit RunEventSink(ai::StreamSender sender, std::function<void(ai::StreamEvent)> observer = {})
      : sender_(std::move(sender)), observer_(std::move(observer)) {}
  void send(ai::StreamEvent event, std::stop_token stop = {}) {
    if (observer_) {
      observer_(std::move(event));
      return;
    }
    (void)sender_.send(std::move(event), stop);
  }

 private:
  ai::StreamSender sender_;
  std::function<void(ai::StreamEvent)> observer_;
};

// The run's own record, kept across passes.
struct RunState {
  std::optional<RoleEntry> role;
  std::string agent_name = "Vexo";
  std::string memory_context_text;
  std::string active_objective;
  std::vector<std::string> skill_lines;
  std::optional<std::string> skill_body;
  std::string base_prompt;
  std::int64_t run_start = 0;
  std::uint64_t iteration = 0;
  std::vector<std::string> called_tool_names;
  std::uint64_t transient_errors = 0;
  std::uint64_t retryable_errors = 0;
  std::uint64_t provider_rotation = 0;
  std::uint64_t context_overflows = 0;
  std::uint64_t auto_continuations = 0;
  std::optional<std::map<std::string, std::string>> provider_metadata;
  std::optional<std::uint64_t> overhead_estimate;
  std::optional<std::uint64_t> prune_threshold;
};

// How a pass ends.
enum class PassOutcome { NextPass, LeaveLoop, EndQuietly, EndWithError };

struct PassResult {
  PassOutcome outcome = PassOutcome::NextPass;
  std::string error;  // EndWithError only
};

// The run's task: the turn loop, then "Agent error: " + its error when it failed, then Done, always last.
void agent_task(RunInputs inputs, ai::StreamSender sender);

// The turn loop: preparation, the passes, and the end-of-loop steps. Success, or the run's error text.
std::expected<void, std::string> run_loop(const RunInputs& inputs, RunEventSink& events,
                                          const orchestration::steering::SteeringPipeline& steering);

// ---- Request assembly ----

// Tokens of everything in a request but the history: the base prompt's bytes / 4 plus 4000 plus, per tool,
// (description bytes + compact schema bytes) / 4.
std::uint64_t overhead_estimate(const std::string& base_prompt, const std::vector<ai::ToolDefinition>& tools);
// The run's prune threshold for an overhead estimate: between 40000 and 56000.
std::uint64_t prune_threshold(std::uint64_t overhead);
// The session's work-task checklist from its stored text; empty when the text is not a readable list.
std::vector<orchestration::steering::WorkTask> read_work_tasks(const std::string& text);
// A selected model split at its first "/": {provider part, model part}.
std::pair<std::string, std::string> split_selected_model(const std::string& selected);

// One pass's request, the model it was assembled for, and the model-call permit it holds.
struct AssembledRequest {
  ai::ChatRequest request;
  std::string selected_model;
  std::string provider_part;
  orchestration::LlmPermit permit;
};

// Builds the pass's request from the repaired recent history and the context summary. Nothing when the run
// was cancelled while waiting for the permit.
std::optional<AssembledRequest> assemble_request(const RunInputs& inputs, RunState& state,
                                                 const orchestration::steering::SteeringPipeline& steering,
                                                 std::vector<db::queries::ChatMessage> history,
                                                 const std::string& summary);

// ---- Provider call ----

// A content part of a reply: text, or the tool call at tool_index.
struct ContentPart {
  bool is_tool = false;
  std::size_t tool_index = 0;
};

// A streamed reply that ended without error.
struct StreamedReply {
  std::string text;
  std::vector<ai::SessionToolCall> tool_calls;
  std::vector<ContentPart> content_order;
  ai::ProviderPtr provider;
};

struct CallResult {
  PassResult pass;                     // NextPass here means: go to reply handling when reply is set
  std::optional<StreamedReply> reply;  // set exactly when the stream ended without error
};

// Chooses a provider, streams the reply (forwarding progress events) and sorts failures into retries and
// endings. Releases the permit when the stream closes.
CallResult call_provider(const RunInputs& inputs, RunState& state, AssembledRequest assembled, RunEventSink& events);

// ---- Reply handling ----

// The tool-call text of a tool that ran over the time limit.
std::string tool_timeout_text(std::string_view tool_name);
// The time limit of one tool call.
inline constexpr std::chrono::seconds kToolTimeout{300};

// Stores the reply, runs its tool calls concurrently, reports and stores their results.
PassResult handle_reply(const RunInputs& inputs, RunState& state, StreamedReply reply, RunEventSink& events);

// Runs the calls concurrently under the tool permits, each bounded by kToolTimeout; sends a ToolResult event
// per finished call in completion order and returns the slots in call order. Nothing when cancelled.
std::optional<std::vector<ToolSlot>> execute_tool_calls(const RunInputs& inputs,
                                                        const std::vector<ai::SessionToolCall>& calls,
                                                        const tools::ToolContext& context, RunEventSink& events);

}  // namespace vexo::agent::runner
