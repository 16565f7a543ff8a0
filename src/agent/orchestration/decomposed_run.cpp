// Orchestrator::run_decomposed: a task broken into sub-tasks by a model and run as a dependency graph. Every
// ready sub-task starts at once on a thread of its own; each one that finishes may make others ready.
#include <thread>
#include <utility>

#include "agent/orchestration/decompose.hpp"
#include "agent/orchestration/orchestrator.hpp"
#include "common/channel.hpp"
#include "common/log.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "db/queries/pending_tasks.hpp"

namespace vexo::agent::orchestration {

namespace {

constexpr std::string_view kDagLogTarget = "vexo_agent::orchestrator";
// Applies to each result separately: three long prerequisites add at most 12,000 bytes of result
// text to a prompt.
constexpr std::size_t kContextResultBytes = 4000;

// What a job thread sends back when its run ends. node_id lets the loop find the node again, since
// jobs finish in no fixed order.
struct JobDone {
  std::string node_id;
  SubAgentOutcome outcome;
};

// The prerequisites' results ahead of the node's prompt; each result cut after 4,000 bytes (on a character
// boundary).
std::string decomposed_first_message(const TaskGraph& graph, const TaskNode& node) {
  const auto results = graph.dependency_results(node);
  if (results.empty()) return node.prompt;
  std::string message = "[Results from prerequisite tasks]\n";
  for (const auto& [description, result] : results) {
    message += "\n--- Task \"" + description + "\" (completed) ---\n";
    // A result of exactly 4,000 bytes goes in whole; one of 4,001 is cut and marked, so the model
    // can tell that text is absent.
    if (result.size() > kContextResultBytes) {
      message += common::text::utf8_prefix(result, kContextResultBytes);
      message += "...(truncated)";
    } else {
      message += result;
    }
    message += "\n";
  }
  message += "\n---\n\nYour task:\n\n";
  message += node.prompt;
  return message;
}

}  // namespace

// Only this thread touches the graph: jobs get copies of what they need and report through a
// channel, so the nodes need no lock. An unexpected return means that the work could not be set
// up; sub-tasks that fail later give a normal result with success false.
std::expected<SubAgentResult, std::string> Orchestrator::run_decomposed(std::string task, std::string user_id,
                                                                        std::string parent_session_key,
                                                                        std::stop_token stop) {
  VLOG_INFO(kDagLogTarget, "Decomposing task into sub-tasks");
  const Runner& runner = *shared_->services.runner;
  auto nodes = decompose::decompose_task(runner, task);
  if (!nodes) return std::unexpected(std::move(nodes.error()));

  // One task needs no graph: it runs as a plain waiting sub-agent, with an "sa-" id and no "dag"
  // row, and spawn_subagent handles the stop.
  if (nodes->size() == 1) {
    VLOG_INFO(kDagLogTarget, "Single task decomposition \u2014 running directly");
    TaskNode& node = nodes->front();
    return spawn_subagent(SubAgentRequest{.prompt = std::move(node.prompt),
                                          .description = std::move(node.description),
                                          .agent_type = std::string(agent_type_name(node.agent_type)),
                                          .model_override = {},
                                          .caller_session = parent_session_key,
                                          .parent_session_key = parent_session_key,
                                          .user_id = user_id,
                                          .wait = true},
                          stop);
  }

  TaskGraph graph(std::move(*nodes));
  // Checked before the first row is written, so a rejected graph leaves nothing behind in the
  // database.
  if (auto valid = graph.validate(); !valid) return std::unexpected(std::move(valid.error()));

  const std::string dag_id = "dag-" + common::random::uuid_v4();
  VLOG_INFO(kDagLogTarget, "Starting DAG execution",
            {{"task_id", dag_id}, {"sub_tasks", static_cast<std::uint64_t>(graph.tasks().size())}});
  const db::DbPool& db = shared_->services.db;
  (void)db::queries::create_pending_task(db, dag_id, "dag", parent_session_key, user_id, task, std::nullopt,
                                         "DAG orchestration", "subagent", 0);

  // Cancelled only when the caller stops waiting; every job's run watches it.
  std::stop_source cancel;
  // If stop was requested during decomposition, the callback runs right here and the jobs start
  // with a token that has already fired. It is declared after cancel and so destroyed before it,
  // which keeps the captured reference valid.
  std::stop_callback abandon(stop, [&cancel] { cancel.request_stop(); });
  auto done = std::make_shared<common::Channel<JobDone>>(0);
  std::vector<std::jthread> jobs;
  std::vector<std::string> started_rows;
  // Jobs started whose message has not been received yet.
  std::size_t running = 0;

  // Each round starts what is ready, then waits for one job to end. With task 2 depending on task
  // 1, round one starts 1 and waits, round two starts 2 and waits, and round three finds nothing
  // ready and running at 0, so the loop ends.
  while (true) {
    for (const auto& id : graph.ready_tasks()) {
      TaskNode& node = graph.tasks().at(id);
      const std::string row_id = dag_id + "-" + id;
      const std::string session_key = subagent_session_key(parent_session_key, row_id);
      const std::string system_prompt = subagent_system_prompt(node.agent_type);
      (void)db::queries::create_pending_task(db, row_id, "subagent", session_key, user_id, node.prompt, system_prompt,
                                             node.description, "subagent", 0);
      // Leaves Pending before ready_tasks is asked again, so that a later round does not start the
      // node a second time.
      node.status = TaskStatus::Running;
      started_rows.push_back(row_id);
      ++running;
      // The message is put together only now, because the prerequisites' results do not exist
      // until those nodes have finished.
      RunRequest run = subagent_run_request(session_key, decomposed_first_message(graph, node), system_prompt,
                                            node.model_override, user_id, cancel.get_token());
      // The runner is borrowed by reference, so the jobs must be joined before this function
      // returns. The row is settled before the message is sent, so a node the loop sees as
      // finished has had its row handled.
      jobs.emplace_back(
          [&runner, db, done, row_id, node_id = id, run = std::move(run), token = cancel.get_token()]() mutable {
            (void)db::queries::start_pending_task(db, row_id);
            SubAgentOutcome outcome = run_subagent(runner, std::move(run), token);
            finish_row(db, row_id, outcome, token.stop_requested());
            (void)done->send(JobDone{std::move(node_id), std::move(outcome)});
          });
    }
    // Nothing runs, so no further node can become ready. Nodes still waiting at this point stay
    // Pending and make the whole run count as failed.
    if (running == 0) break;
    // Waits without a token even after a stop: the cancelled jobs still report, each with an error
    // or an answer it had finished, and that brings running down to 0.
    auto finished = done->receive();
    if (!finished) break;
    --running;
    TaskNode& node = graph.tasks().at(finished->node_id);
    if (finished->outcome) {
      VLOG_INFO(kDagLogTarget, "Sub-task completed",
                {{"task_id", node.id}, {"output_len", static_cast<std::uint64_t>(finished->outcome->size())}});
      node.status = TaskStatus::Completed;
      node.result = std::move(*finished->outcome);
    } else {
      VLOG_WARN(kDagLogTarget, "Sub-task failed", {{"task_id", node.id}, {"error", finished->outcome.error()}});
      node.status = TaskStatus::Failed;
      node.error = std::move(finished->outcome.error());
    }
  }
  // Joins the threads, so that no job is still writing its row when the rows are read below.
  jobs.clear();

  if (cancel.stop_requested()) {
    // Abandoned: the unfinished rows are settled here, so the next start does not run them again.
    for (const auto& row_id : started_rows) {
      auto row = db::queries::get_pending_task(db, row_id);
      // A sub-task that completed or failed before the stop keeps that status.
      if (row && *row && ((*row)->status == "pending" || (*row)->status == "running")) {
        (void)db::queries::cancel_pending_task(db, row_id);
      }
    }
    (void)db::queries::cancel_pending_task(db, dag_id);
  }

  const std::string output = graph.join_results();
  bool success = true;
  for (const auto& [id, node] : graph.tasks()) success = success && node.status == TaskStatus::Completed;
  // After a stop the row was already cancelled above and must not be overwritten with a failure.
  if (!cancel.stop_requested()) {
    if (success) {
      (void)db::queries::complete_pending_task(db, dag_id);
    } else {
      (void)db::queries::fail_pending_task(db, dag_id, "One or more sub-tasks failed");
    }
  }
  VLOG_INFO(kDagLogTarget, "DAG execution complete",
            {{"task_id", dag_id}, {"success", success}, {"output_len", static_cast<std::uint64_t>(output.size())}});
  // The joined output is returned on failure too, next to the error text.
  return SubAgentResult{dag_id, output,
                        success ? std::nullopt : std::optional<std::string>("One or more sub-tasks failed"), success};
}

}  // namespace vexo::agent::orchestration
