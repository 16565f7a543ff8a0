#pragma once
// WorkflowEngine: runs one workflow activity by activity, driving the model provider and the tools itself
// (no agent sessions, chat rows or app hooks), and records the run and every activity outcome.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ai/provider.hpp"
#include "common/embedded.hpp"
#include "db/pool.hpp"
#include "tools/event_bus.hpp"
#include "tools/tool.hpp"
#include "workflow/definition.hpp"
#include "workflow/error.hpp"
#include "workflow/run_control.hpp"

namespace vexo::workflow {

// The activity prompt's fixed texts (browser guide, output section, control lines), compiled in.
std::span<const common::embedded::File> prompt_files();

using ToolList = std::vector<std::shared_ptr<const tools::Tool>>;
using SkillTexts = std::map<std::string, std::string>;  // skill name -> Markdown body

// The opening of one activity attempt: the system prompt and the single user message (the intent).
struct ActivityPrompt {
  std::string system;
  ai::ChatMessage user;
};

// The successful result of one attempt.
struct ActivityOutput {
  std::string text;
  std::uint32_t tokens_used = 0;
};

// One attempt of one activity.
struct ActivityRequest {
  const Activity& activity;
  const nlohmann::json& inputs;  // the run's inputs, declared defaults filled in
  std::string_view prior_results;
  ai::Provider& provider;
  const ToolList& tools;  // the caller's tools, then "emit" and "exit"
  const SkillTexts* skill_texts = nullptr;
  const std::optional<std::string>& emit_source;
  const tools::ToolContext& context;  // handed to every tool call
  std::stop_token stop;               // the run's cancellation
};

struct WorkflowRunOutput {
  std::string run_id;
  std::string output;
};

// Everything one run needs besides its definition.
struct ExecuteRequest {
  explicit ExecuteRequest(db::DbPool pool) : db(std::move(pool)) {}

  db::DbPool db;
  std::optional<std::string> emit_source;  // absent: a string "_emit" of the inputs, if any
  nlohmann::json inputs;
  std::string trigger_type;
  ai::ProviderPtr provider;
  ToolList tools;
  std::optional<std::string> trigger_detail;
  std::optional<std::string> run_id;    // a row the caller inserted; absent: the engine inserts one
  std::shared_ptr<RunControl> control;  // absent: the run cannot be cancelled
  std::optional<SkillTexts> skill_texts;
  std::optional<tools::EventBus> event_bus;  // present: activities are offered "emit"
  tools::ToolContext context;                // origin, permissions and grants of every tool call
};

class WorkflowEngine {
 public:
  // Runs the activities in order with their retry, exit, circuit-breaker, fallback and budget rules.
  // A cancelled run returns WorkflowError::Cancelled as soon as its attempt notices and writes nothing more.
  static std::expected<WorkflowRunOutput, WorkflowError> execute(const WorkflowDef& definition, ExecuteRequest request);

  // One attempt: the model-and-tool loop of an activity. Writes and logs nothing.
  static std::expected<ActivityOutput, WorkflowError> run_activity(const ActivityRequest& request);

  // The system prompt and user message of an attempt; the same arguments give the same text.
  static ActivityPrompt build_activity_prompt(const Activity& activity, const nlohmann::json& inputs,
                                              std::string_view prior_results, const ToolList& tools,
                                              const SkillTexts* skill_texts,
                                              const std::optional<std::string>& emit_source);
};

// The inputs with the declared default of every input an object lacks (other inputs are left as given).
nlohmann::json inputs_with_defaults(const WorkflowDef& definition, nlohmann::json inputs);

// The part of an error text a circuit breaker compares: up to the first ':', trimmed, at most 60 bytes.
std::string error_signature(std::string_view display_text);

}  // namespace vexo::workflow
