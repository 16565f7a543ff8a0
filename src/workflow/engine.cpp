/*
 * Runs a workflow's activities in order and turns each outcome into the next step: go on, retry,
 * skip, end early or fail. One EngineRunState travels through the loop in execute, carrying the
 * result text into later activities and the token total into the budget check. Once the run row
 * exists, database writes pass through engine_record or engine_finish; a false return from either
 * means the run was cancelled, and execute returns without writing more. The other helpers settle
 * the tools, inputs and emit source an attempt is given.
 */
#include "workflow/engine.hpp"

#include <algorithm>
#include <limits>

#include "common/clock.hpp"
#include "common/log.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "db/queries/workflows.hpp"
#include "tools/control/emit_tool.hpp"
#include "tools/control/exit_tool.hpp"

namespace vexo::workflow {
namespace {

constexpr const char* kEngineTarget = "vexo_workflow::engine";

std::int64_t engine_now() { return common::SystemClock::instance().now_unix_seconds(); }

// Adds in 64 bits and clamps to the largest 32-bit value: 4294967290 + 10 gives 4294967295. A
// plain 32-bit sum would wrap to 4, and a run far over its budget would pass the check.
std::uint32_t engine_saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t sum = std::uint64_t{a} + b;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

// The run's state between activities.
struct EngineRunState {
  std::string run_id;
  std::uint32_t total_tokens = 0;
  // One text block per successful activity, in order. It serves both as the prior results for
  // later activities and as the output of the run.
  std::string results;
  // Failed activities in a row that share last_signature. Retries within one activity count once,
  // and a success sets it back to 0.
  std::uint32_t failure_streak = 0;
  std::optional<std::string> last_signature;
};

// Runs `write` unless the run was cancelled (always when the run has no control).
bool engine_record(const std::shared_ptr<RunControl>& control, const std::function<void()>& write) {
  if (!control) {
    write();
    return true;
  }
  return control->record(write);
}

// Same contract as engine_record, but for the write that gives the run its final status;
// engine_record is for writes in the middle of a run.
bool engine_finish(const std::shared_ptr<RunControl>& control, const std::function<void()>& write) {
  if (!control) {
    write();
    return true;
  }
  return control->finish(write);
}

// A failed write is logged and the run goes on.
void engine_warn(const db::queries::QueryResult<void>& done, const char* message, const EngineRunState& run,
                 const Activity* activity = nullptr) {
  if (done) return;
  if (activity != nullptr) {
    VLOG_WARN(kEngineTarget, message,
              {{"run_id", run.run_id}, {"activity", activity->id}, {"error", done.error().message()}});
  } else {
    VLOG_WARN(kEngineTarget, message, {{"run_id", run.run_id}, {"error", done.error().message()}});
  }
}

// An explicitly given source wins over the inputs. An "_emit" that is not a string, such as a
// number or null, is ignored.
std::optional<std::string> engine_emit_source(std::optional<std::string> given, const nlohmann::json& inputs) {
  if (given) return given;
  if (inputs.is_object()) {
    const auto found = inputs.find("_emit");
    if (found != inputs.end() && found->is_string()) return found->get<std::string>();
  }
  return std::nullopt;
}

// Extends a copy, because execute calls this for each activity and the caller's list must not gain
// further "emit" and "exit" entries each time.
ToolList engine_activity_tools(const ExecuteRequest& request) {
  ToolList tools = request.tools;
  if (request.event_bus) tools.push_back(std::make_shared<tools::EmitTool>(*request.event_bus));
  tools.push_back(std::make_shared<tools::ExitTool>());
  return tools;
}

}  // namespace

// Tests for the name, not the value: an input passed as JSON null counts as given and keeps its
// null instead of taking the default.
nlohmann::json inputs_with_defaults(const WorkflowDef& definition, nlohmann::json inputs) {
  if (!inputs.is_object()) return inputs;
  for (const auto& [name, param] : definition.inputs) {
    if (param.default_value && !inputs.contains(name)) inputs[name] = *param.default_value;
  }
  return inputs;
}

// Without a colon, find gives npos and substr keeps the whole text. "provider error: timeout" and
// "provider error: refused" both become "provider error", so the breaker sees one repeated
// failure.
std::string error_signature(std::string_view display_text) {
  const auto colon = display_text.find(':');
  const std::string_view head = common::text::trim(display_text.substr(0, colon));
  return std::string(common::text::utf8_prefix(head, 60));
}

// Takes the request by value, so the references to db and control stay valid for the whole run.
// request.provider must not be null, since it is dereferenced for each activity.
std::expected<WorkflowRunOutput, WorkflowError> WorkflowEngine::execute(const WorkflowDef& def,
                                                                        ExecuteRequest request) {
  EngineRunState run;
  const auto& db = request.db;
  const auto& control = request.control;
  if (request.run_id) {
    run.run_id = *request.run_id;
  } else {
    run.run_id = common::random::uuid_v4();
    // The row stores the inputs as given, before defaults are filled in. The replace handler
    // substitutes invalid UTF-8, where the default handler would throw.
    const std::string inputs_text = request.inputs.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string session_key = "workflow-" + def.id + "-" + run.run_id;
    // This is the one write whose failure ends the run, since without the row the later updates
    // would have nothing to refer to.
    auto created = db::queries::create_workflow_run(db, run.run_id, def.id, request.trigger_type,
                                                    request.trigger_detail, inputs_text, session_key);
    if (!created) return std::unexpected(WorkflowError::database(created.error().message()));
  }
  // Must come before the next statement, which moves request.inputs away.
  const auto emit_source = engine_emit_source(std::move(request.emit_source), request.inputs);
  const nlohmann::json inputs = inputs_with_defaults(def, std::move(request.inputs));
  // A named empty value, so that the reference member of ActivityRequest can bind to a lasting
  // object when the activity is not the last.
  const std::optional<std::string> no_emit_source;
  const SkillTexts* skill_texts = request.skill_texts ? &*request.skill_texts : nullptr;
  // A default-constructed token never reports a stop, so the checks below need no special case for
  // a run without control.
  const std::stop_token stop = control ? control->token() : std::stop_token{};
  auto cancelled = [&] { return std::unexpected(WorkflowError::cancelled()); };

  for (std::size_t index = 0; index < def.activities.size(); ++index) {
    const Activity& activity = def.activities[index];
    const bool last = index + 1 == def.activities.size();
    if (stop.stop_requested()) return cancelled();
    VLOG_INFO(kEngineTarget, "executing activity", {{"workflow", def.id}, {"activity", activity.id}});
    // Names the current activity in the run row before its work starts, so the row shows where a
    // long run stands.
    if (!engine_record(control, [&] {
          engine_warn(db::queries::update_workflow_run(db, run.run_id, "running", activity.id, std::nullopt),
                      "failed to update workflow run status", run);
        })) {
      return cancelled();
    }

    const ToolList tools = engine_activity_tools(request);
    const std::int64_t started_at = engine_now();
    // A retry of 0 or 1 means one attempt, and 3 means up to three in all.
    const std::uint32_t attempts = std::max<std::uint32_t>(activity.on_error.retry, 1);
    // Holds references and a view into run.results, so it is built anew for each activity;
    // appending to run.results may move the text, and happens only after the last attempt.
    const ActivityRequest attempt_request{activity,
                                          inputs,
                                          run.results,
                                          *request.provider,
                                          tools,
                                          skill_texts,
                                          last ? emit_source : no_emit_source,
                                          request.context,
                                          stop};
    // Only a placeholder: attempts is at least 1, so the loop always overwrites it.
    std::expected<ActivityOutput, WorkflowError> outcome = std::unexpected(WorkflowError::other(""));
    std::uint32_t made = 0;
    for (std::uint32_t attempt = 1; attempt <= attempts; ++attempt) {
      made = attempt;
      outcome = run_activity(attempt_request);
      if (outcome || stop.stop_requested()) break;
      if (attempt < attempts) {
        VLOG_WARN(kEngineTarget, "activity failed, retrying",
                  {{"activity", activity.id}, {"attempt", attempt}, {"error", outcome.error().message()}});
      }
    }
    // Checked even after a success: a result that arrives once the run is cancelled is dropped,
    // neither recorded nor added to the total.
    if (stop.stop_requested()) return cancelled();

    if (outcome) {
      run.total_tokens = engine_saturating_add(run.total_tokens, outcome->tokens_used);
      run.failure_streak = 0;
      run.last_signature.reset();
      // An activity "fetch" that returns "ok" adds "[Activity 'fetch' result]: ok" between line
      // breaks. A failed activity adds nothing, so later prompts get no result block for a skipped
      // one.
      run.results += "\n[Activity '" + activity.id + "' result]: " + outcome->text + "\n";
      if (!engine_record(control, [&] {
            engine_warn(
                db::queries::insert_activity_result(db, run.run_id, activity.id, "completed", outcome->tokens_used, 1,
                                                    std::nullopt, started_at, engine_now()),
                "failed to record activity result", run, &activity);
          })) {
        return cancelled();
      }
      const std::uint32_t limit = def.budget.total_per_run;
      // Checked after the activity's own result is recorded, and also after the last activity.
      // With a limit of 1000, a total of 1000 passes and 1001 fails the run.
      if (limit != 0 && run.total_tokens > limit) {
        if (!engine_finish(control, [&] {
              engine_warn(db::queries::finish_workflow_run(db, "failed", run.total_tokens, "total budget exceeded",
                                                           std::nullopt, std::nullopt, run.run_id),
                          "failed to mark workflow run as budget-exceeded", run);
            })) {
          return cancelled();
        }
        return std::unexpected(WorkflowError::token_budget_exceeded("workflow", run.total_tokens, limit));
      }
      continue;
    }

    const WorkflowError& error = outcome.error();
    // An exit is an error kind on the way up but a normal ending here: the caller gets the results
    // gathered so far. The row stores text(), the bare reason, without the "workflow exited: "
    // prefix that message() adds.
    if (error.kind() == WorkflowError::Kind::Exited) {
      const std::string& reason = error.text();
      if (!engine_finish(control, [&] {
            (void)db::queries::insert_activity_result(db, run.run_id, activity.id, "exited", 0, 1, reason, started_at,
                                                      engine_now());
            (void)db::queries::finish_workflow_run(db, "exited", run.total_tokens, reason, activity.id, run.results,
                                                   run.run_id);
          })) {
        return cancelled();
      }
      VLOG_INFO(kEngineTarget, "workflow exited early",
                {{"workflow", def.id}, {"run_id", run.run_id}, {"reason", reason}});
      return WorkflowRunOutput{run.run_id, run.results};
    }

    const std::string text = error.message();
    // One row covers the whole activity, with the number of attempts made and the error of the
    // last one.
    if (!engine_record(control, [&] {
          engine_warn(db::queries::insert_activity_result(db, run.run_id, activity.id, "failed", 0, made, text,
                                                          started_at, engine_now()),
                      "failed to record activity failure", run, &activity);
        })) {
      return cancelled();
    }
    std::string signature = error_signature(text);
    if (run.last_signature && *run.last_signature == signature) {
      ++run.failure_streak;
    } else {
      run.failure_streak = 1;
      run.last_signature = signature;
    }
    // Only skipped failures let the loop continue, so the streak grows through them: three
    // skipping activities that each fail with "provider error: ..." count 1, 2, 3, and the third
    // trips the breaker. The test stands before the Skip branch, which would otherwise hide it.
    if (run.failure_streak > 2) {
      const std::string message =
          std::to_string(run.failure_streak) + " consecutive activities failed with same error: " + signature;
      VLOG_WARN(kEngineTarget, message, {{"workflow", def.id}, {"run_id", run.run_id}});
      if (!engine_finish(control, [&] {
            engine_warn(db::queries::finish_workflow_run(db, "failed", run.total_tokens, message, activity.id,
                                                         std::nullopt, run.run_id),
                        "failed to mark workflow run as circuit-broken", run);
          })) {
        return cancelled();
      }
      return std::unexpected(WorkflowError::circuit_breaker(message));
    }
    if (activity.on_error.fallback == FallbackPolicy::Skip) {
      VLOG_WARN(kEngineTarget, "activity failed, skipping", {{"activity", activity.id}, {"error", text}});
      continue;
    }
    // Each policy other than Skip ends the run here. The row gets the display text, while the
    // caller gets the original error with its kind intact.
    if (!engine_finish(control, [&] {
          engine_warn(db::queries::finish_workflow_run(db, "failed", run.total_tokens, text, activity.id, std::nullopt,
                                                       run.run_id),
                      "failed to mark workflow run as failed", run);
        })) {
      return cancelled();
    }
    return std::unexpected(error);
  }

  // Also reached when the last activities were skipped, or when there are none. A cancellation
  // that comes before this write still wins, and the run is then reported as cancelled.
  if (!engine_finish(control, [&] {
        engine_warn(db::queries::finish_workflow_run(db, "completed", run.total_tokens, std::nullopt, std::nullopt,
                                                     run.results, run.run_id),
                    "failed to mark workflow run as completed", run);
      })) {
    return cancelled();
  }
  VLOG_INFO(kEngineTarget, "workflow completed",
            {{"workflow", def.id}, {"run_id", run.run_id}, {"total_tokens", run.total_tokens}});
  return WorkflowRunOutput{run.run_id, run.results};
}

}  // namespace vexo::workflow
