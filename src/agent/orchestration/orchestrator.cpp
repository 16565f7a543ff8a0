/*
 * Runs single sub-agents, either in the caller's thread or on a detached one, and lets others
 * cancel, query and list them. Each has a database row, an entry in the active map and a stop
 * source, which tie the methods together: spawn_subagent creates all three before the run starts,
 * and cancel_task finds the source through the map. The map is guarded by the mutex in Shared,
 * which detached threads keep alive. Whoever cancels a run also writes its row; otherwise
 * finish_row does so from the outcome.
 */
#include "agent/orchestration/orchestrator.hpp"

#include <thread>

#include "agent/orchestration/agent_type.hpp"
#include "common/log.hpp"
#include "common/random.hpp"
#include "db/queries/pending_tasks.hpp"

namespace vexo::agent::orchestration {

namespace {

constexpr std::string_view kOrchestratorTarget = "vexo_agent::orchestrator";

// A failed run is still a value for the caller, with empty output, the error text and success
// false.
SubAgentResult orchestrator_result(std::string id, SubAgentOutcome outcome) {
  if (outcome) return SubAgentResult{std::move(id), std::move(*outcome), std::nullopt, true};
  return SubAgentResult{std::move(id), {}, std::move(outcome.error()), false};
}

}  // namespace

// Parent "chat:7" and task "sa-1" give "subagent:chat:7:sa-1".
std::string subagent_session_key(std::string_view parent_session_key, std::string_view task_id) {
  return "subagent:" + std::string(parent_session_key) + ":" + std::string(task_id);
}

RunRequest subagent_run_request(std::string session_key, std::string prompt, std::string system_prompt,
                                std::string model_override, std::string user_id, std::stop_token cancel) {
  RunRequest request;
  request.session_key = std::move(session_key);
  request.prompt = std::move(prompt);
  request.system = std::move(system_prompt);
  request.model_override = std::move(model_override);
  request.user_id = std::move(user_id);
  request.channel = "subagent";
  request.origin = tools::Origin::System;
  request.skip_memory_extract = true;
  request.max_iterations = 0;
  // run_subagent is given a token of the same source: this one reaches the run itself, the other
  // ends the wait for its events.
  request.cancel = std::move(cancel);
  return request;
}

SubAgentOutcome run_subagent(const Runner& runner, RunRequest request, std::stop_token cancel) {
  auto events = runner.run(std::move(request));
  if (!events) return std::unexpected("Failed to start sub-agent: " + events.error().message());
  std::string answer;
  while (true) {
    auto event = events->receive(cancel);
    if (!event) {
      // A stream that closes without a Done event counts as a normal end, and the text so far is
      // the answer. Any other receive error is taken as the token having fired.
      if (event.error() == common::RecvError::Closed) break;
      return std::unexpected(std::string("Cancelled"));
    }
    if (event->kind == ai::StreamEventKind::Text) {
      answer += event->text;
    } else if (event->kind == ai::StreamEventKind::Error && event->error) {
      // Text collected before the error is discarded. An error event without a message does not
      // end the loop.
      return std::unexpected(*event->error);
    } else if (event->kind == ai::StreamEventKind::Done) {
      break;
    }
  }
  if (answer.empty()) return std::string("Sub-agent completed (no text output).");
  return answer;
}

void Orchestrator::Shared::remove(const std::string& id) {
  std::lock_guard lock(mutex);
  // Does nothing when cancel_task has already erased the entry.
  active.erase(id);
}

Orchestrator::Orchestrator(OrchestratorServices services)
    : shared_(std::make_shared<Shared>(std::move(services))) {}

// Requests the stops but does not wait. Detached threads hold their own reference to Shared, so
// the services outlive this object until the last one ends. Stop callbacks run in this thread
// under the lock, so they must not take the same mutex.
Orchestrator::~Orchestrator() {
  std::lock_guard lock(shared_->mutex);
  for (auto& [id, entry] : shared_->active) entry.cancel->request_stop();
}

void Orchestrator::finish_row(const db::DbPool& db, const std::string& id, const SubAgentOutcome& outcome,
                              bool cancelled) {
  // A cancelled run's row belongs to whoever cancelled it.
  if (cancelled) return;
  if (outcome) {
    (void)db::queries::complete_pending_task(db, id);
  } else {
    (void)db::queries::fail_pending_task(db, id, outcome.error());
  }
}

std::expected<SubAgentResult, std::string> Orchestrator::spawn_subagent(SubAgentRequest request, std::stop_token stop) {
  const std::string id = "sa-" + common::random::uuid_v4();
  const std::string session_key = subagent_session_key(request.parent_session_key, id);
  auto cancel = std::make_shared<std::stop_source>();
  const std::string system_prompt = subagent_system_prompt(agent_type_from_name(request.agent_type));
  const db::DbPool& db = shared_->services.db;

  (void)db::queries::create_pending_task(db, id, "subagent", session_key, request.user_id, request.prompt,
                                         system_prompt, request.description, "subagent", 0);
  {
    // Listed before the run starts, so that cancel_task can find it from the beginning and a very
    // short run cannot call remove ahead of the insert.
    std::lock_guard lock(shared_->mutex);
    shared_->active.insert_or_assign(id, Entry{{id, request.description, "running"}, cancel});
  }
  // Counted before the run starts, so that a task that keeps failing runs out of attempts.
  (void)db::queries::start_pending_task(db, id);
  RunRequest run = subagent_run_request(session_key, request.prompt, system_prompt, request.model_override,
                                        request.user_id, cancel->get_token());

  if (!request.wait) {
    // Captures the shared state instead of this, because the orchestrator may be destroyed while
    // the thread runs. The entry goes last, so until the row is written the task is still reported
    // from memory.
    std::thread([shared = shared_, id, cancel, run = std::move(run)]() mutable {
      const SubAgentOutcome outcome = run_subagent(*shared->services.runner, std::move(run), cancel->get_token());
      finish_row(shared->services.db, id, outcome, cancel->stop_requested());
      shared->remove(id);
    }).detach();
    // Success here means only that the run was started; its answer is not passed back to this
    // caller.
    return SubAgentResult{id, "Sub-agent spawned in background.", std::nullopt, true};
  }

  // A caller that stops waiting takes its sub-agent down with it.
  std::stop_callback abandon(stop, [&cancel] { cancel->request_stop(); });
  SubAgentOutcome outcome = run_subagent(*shared_->services.runner, std::move(run), cancel->get_token());
  shared_->remove(id);
  // If the caller stopped, it is the one cancelling and writes the row here. If cancel_task did
  // it, stop has not fired and the row is already written. In both cases finish_row sees the
  // cancelled flag and leaves the row alone.
  if (stop.stop_requested()) (void)db::queries::cancel_pending_task(db, id);
  finish_row(db, id, outcome, cancel->stop_requested());
  return orchestrator_result(id, std::move(outcome));
}

std::expected<void, std::string> Orchestrator::cancel_task(std::string_view task_id) {
  std::lock_guard lock(shared_->mutex);
  const auto found = shared_->active.find(task_id);
  const db::DbPool& db = shared_->services.db;
  if (found != shared_->active.end()) {
    // Stop comes before erase, which drops the map's reference to the source; the running
    // sub-agent holds another.
    found->second.cancel->request_stop();
    shared_->active.erase(found);
    (void)db::queries::cancel_pending_task(db, task_id);
    VLOG_INFO(kOrchestratorTarget, "Cancelled sub-agent", {{"task_id", task_id}});
    return {};
  }
  (void)db::queries::cancel_pending_task(db, task_id);
  (void)db::queries::cancel_child_pending_tasks(db, task_id);
  return {};
}

std::expected<std::string, std::string> Orchestrator::task_status_text(std::string_view task_id) {
  {
    std::lock_guard lock(shared_->mutex);
    const auto found = shared_->active.find(task_id);
    if (found != shared_->active.end()) {
      const ActiveSubAgent& info = found->second.info;
      return "Task: " + info.task_id + "\nDescription: " + info.description + "\nStatus: " + info.status;
    }
  }
  // Read after the lock is released, so a slow query does not hold up other callers. The outer
  // check catches a failed query, the inner one a query that found no row.
  auto row = db::queries::get_pending_task(shared_->services.db, task_id);
  if (!row) return std::unexpected("Failed to get task status: " + row.error().message());
  if (!*row) return std::unexpected("Task '" + std::string(task_id) + "' not found");
  const auto& task = **row;
  return "Task: " + task.id + "\nType: " + task.task_type + "\nStatus: " + task.status +
         "\nDescription: " + task.description.value_or("");
}

std::vector<ActiveSubAgent> Orchestrator::list_active() {
  std::lock_guard lock(shared_->mutex);
  std::vector<ActiveSubAgent> out;
  out.reserve(shared_->active.size());
  // Copies the entries, ordered by task id, so the caller can use the list without the lock.
  for (const auto& [id, entry] : shared_->active) out.push_back(entry.info);
  return out;
}

}  // namespace vexo::agent::orchestration
