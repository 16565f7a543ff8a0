#include <nlohmann/json.hpp>
#include <thread>

#include "agent/complete_once.hpp"
#include "common/text.hpp"
#include "server/handlers/tasks/tasks.hpp"
#include "tools/tasks/command_step.hpp"
#include "tools/tasks/run_record.hpp"

namespace vexo::server::handlers::tasks {

namespace {

constexpr std::size_t kEventOutputLimit = 500;

// What the background run holds: copies of the task's fields and shared handles, so it owns everything it uses.
struct ManualRun {
  std::string task_type;
  std::string command;
  std::optional<std::string> message;
  std::string name;
  std::int64_t history_id = 0;
  std::int64_t job_id = 0;
  db::DbPool pool;
  std::shared_ptr<vexo::agent::ProviderList> providers;
  std::shared_ptr<ClientHub> hub;
};

tools::tasks::ManualResult run_agent_task(const ManualRun& run) {
  if (!run.message || run.message->empty()) return {false, "No prompt/message configured for agent task"};
  auto reply = vexo::agent::runner::complete_once(*run.providers, *run.message);
  if (!reply) return {false, "Agent error: " + reply.error().message()};
  // An error inside the stream is a failed run, not a success with whatever text came before it.
  if (reply->stream_error) return {false, "Agent error: " + *reply->stream_error};
  return {true, std::move(reply->text)};
}

void execute_task(const ManualRun& run) {
  tools::tasks::ManualResult result;
  if (run.task_type == "agent") {
    result = run_agent_task(run);
  } else if (run.task_type == "bash") {
    result = tools::tasks::manual_result(tools::tasks::run_command(run.command));
  } else {
    result = {false, "Unknown task type: " + run.task_type};
  }
  tools::tasks::record_run_end(run.pool, run.history_id, run.job_id, result.success, result.text);
  if (run.hub) {
    run.hub->send("task_complete",
                  nlohmann::json{{"task", run.name},
                                 {"success", result.success},
                                 {"output", std::string(common::text::utf8_prefix(result.text, kEventOutputLimit))}});
  }
}

}  // namespace

middleware::Answer run_task(const AppState& state, std::string_view name) {
  auto job = db::queries::get_cron_job(state.db, name);
  if (!job) return error_answer(job.error());
  if (!*job) return error_answer(common::AppError::not_found());
  auto history = db::queries::start_cron_history(state.db, (*job)->id);
  if (!history) return error_answer(history.error());

  // The run keeps the providers of this moment: a provider change while it runs does not reach it.
  auto providers = std::make_shared<vexo::agent::ProviderList>();
  if (state.runner) providers->replace(state.runner->services().providers->snapshot());
  ManualRun run{(*job)->task_type, (*job)->command, (*job)->message,      (*job)->name, history->id,
                (*job)->id,        state.db,        std::move(providers), state.hub};
  std::thread([run = std::move(run)] { execute_task(run); }).detach();
  return json_answer(
      nlohmann::json{{"success", true}, {"historyId", history->id}, {"message", "Task execution started"}});
}

}  // namespace vexo::server::handlers::tasks
