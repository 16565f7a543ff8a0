// Orchestrator::recover_pending_tasks: at start-up the unfinished sub-agent rows of the previous process are
// settled (too old, out of attempts, or their session already answered) or run again on their lane.
#include <chrono>
#include <thread>

#include "agent/orchestration/orchestrator.hpp"
#include "common/log.hpp"
#include "db/queries/chats.hpp"
#include "db/queries/pending_tasks.hpp"

namespace vexo::agent::orchestration {

namespace {

constexpr std::string_view kRecoveryLogTarget = "vexo_agent::orchestrator";
constexpr std::int64_t kMaxAgeSeconds = 7200;
constexpr std::int64_t kDefaultMaxAttempts = 3;
constexpr std::uint64_t kQueueWaitWarningMs = 2000;

// Finished means answered: the newest message is the assistant's text with no tool call after it. A run cut
// off inside its tool calls, or before its reply, is not finished.
bool recovery_session_finished(const db::DbPool& db, const std::string& session_key) {
  // Only the newest row is asked for. A failed read or an empty session returns false, so in doubt
  // the task is run again instead of being marked completed.
  auto newest = db::queries::recent_chat_messages(db, session_key, 1);
  if (!newest || newest->empty()) return false;
  const auto& message = newest->back();
  // An absent value, an empty string and the text "[]" all count as no tool calls.
  const bool has_tool_calls = message.tool_calls && !message.tool_calls->empty() && *message.tool_calls != "[]";
  return message.role == "assistant" && !message.content.empty() && !has_tool_calls;
}

// Joins the lane name and the wall clock in nanoseconds, so lane "subagent" gives "subagent-"
// followed by a long number. The id belongs to this queueing only; the database row keeps its own
// id.
std::string recovery_lane_task_id(std::string_view lane) {
  const auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::string(lane) + "-" + std::to_string(nanos.count());
}

}  // namespace

// The checks run in a fixed order and the first that applies settles the row: age, then attempts,
// then the state of the session. An old row is therefore failed even if its session holds an
// answer. When the list cannot be loaded, no row is touched.
void Orchestrator::recover_pending_tasks() {
  const db::DbPool& db = shared_->services.db;
  auto rows = db::queries::list_recoverable_pending_tasks(db);
  if (!rows) {
    VLOG_WARN(kRecoveryLogTarget, "Failed to load recoverable tasks", {{"error", rows.error().message()}});
    return;
  }
  const common::Clock& clock = shared_->services.clock ? *shared_->services.clock : common::SystemClock::instance();
  const std::int64_t now = clock.now_unix_seconds();
  for (const auto& row : *rows) {
    if (row.task_type != "subagent" && row.task_type != "dag") continue;
    const std::int64_t age = now - row.created_at;
    // The limit itself still passes: a row aged 7200 seconds is tried again, one aged 7201 is
    // failed. A creation time ahead of the clock gives a negative age and passes too.
    if (age > kMaxAgeSeconds) {
      VLOG_DEBUG(kRecoveryLogTarget, "Skipping stale task", {{"task_id", row.id}, {"age_secs", age}});
      // Too old to matter any more: retrying it at every later start would only log it again.
      (void)db::queries::fail_pending_task_for_good(db, row.id, "Stale: older than 2 hours");
      continue;
    }
    // Missing counts fall back to 0 attempts and a limit of 3, so a row without a limit is still
    // run after 2 attempts and refused after 3.
    if (row.attempts.value_or(0) >= row.max_attempts.value_or(kDefaultMaxAttempts)) {
      VLOG_DEBUG(kRecoveryLogTarget, "Skipping exhausted task", {{"task_id", row.id}});
      (void)db::queries::fail_pending_task(db, row.id, "Max retry attempts exceeded");
      continue;
    }
    if (recovery_session_finished(db, row.session_key)) {
      VLOG_INFO(kRecoveryLogTarget, "Task session appears complete, marking completed", {{"task_id", row.id}});
      (void)db::queries::complete_pending_task(db, row.id);
      continue;
    }
    VLOG_INFO(kRecoveryLogTarget, "Re-spawning recovered task", {{"task_id", row.id}, {"task_type", row.task_type}});
    start_recovered(row);
  }
}

// Rebuilds the run from the stored row and returns without waiting for it; the outcome reaches the
// row later, through finish_row.
void Orchestrator::start_recovered(const db::queries::PendingTask& row) {
  RunRequest request = subagent_run_request(row.session_key, row.prompt, row.system_prompt.value_or(""), {},
                                            row.user_id.value_or(""), {});
  request.channel = "recovery";
  // The closure outlives this call and the caller's list of rows, so it holds its own copy of the
  // id and a share of the orchestrator's state. It moves the request out when it runs, so it can
  // be called only once.
  auto work = [shared = shared_, id = row.id, request = std::move(request)](std::stop_token stop) mutable {
    request.cancel = stop;
    const SubAgentOutcome outcome = run_subagent(*shared->services.runner, std::move(request), stop);
    finish_row(shared->services.db, id, outcome, stop.stop_requested());
    return LaneResult{};
  };
  if (!shared_->services.lanes) {
    // Without lanes the run gets a thread of its own and an empty stop token. Such a token never
    // reports a stop, so finish_row is then told that none was requested.
    std::thread([work = std::move(work)]() mutable { work({}); }).detach();
    return;
  }
  const std::string lane = row.lane.value_or("subagent");
  const common::Clock& clock = shared_->services.clock ? *shared_->services.clock : common::SystemClock::instance();
  shared_->services.lanes->enqueue(lane, LaneTask{.id = recovery_lane_task_id(lane),
                                                  .description = "recovery:" + row.id,
                                                  .enqueued_at = clock.steady_now(),
                                                  .work = std::move(work),
                                                  .warn_after_ms = kQueueWaitWarningMs,
                                                  .completion = std::nullopt});
}

}  // namespace vexo::agent::orchestration
