/*
 * Serves the scheduled tasks from the database. A public handler reads the query or body first,
 * then passes the parsed values to a tasks_ helper that returns either JSON or an AppError, and
 * to_answer turns that outcome into the response. Routes on an existing task address it by name,
 * and the stored row supplies the id that toggling and history need. Edits and toggles read the
 * row again after writing, so the client sees what is stored. No state is kept here between calls.
 */
#include "server/handlers/tasks/tasks.hpp"

#include <nlohmann/json.hpp>

#include "common/cron.hpp"
#include "db/queries/run.hpp"
#include "server/handlers/common/json_or_null.hpp"
#include "server/http/pagination.hpp"

namespace vexo::server::handlers::tasks {

namespace {

using Json = nlohmann::json;
using Outcome = std::expected<Json, common::AppError>;
namespace q = db::queries;

// An unset flag and 0 are both false; 1 or any other number is true.
bool flag_set(const std::optional<std::int64_t>& flag) { return flag && *flag != 0; }

// The result borrows the characters of text, so the string must outlive every use of the view.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// A schedule the scheduler cannot read would be stored and then never run: refused before anything is written.
std::optional<common::AppError> tasks_unreadable_schedule(std::string_view schedule) {
  // The parsed schedule is thrown away; only whether parsing worked matters here.
  if (common::cron::parse(schedule)) return std::nullopt;
  return common::AppError::validation("Invalid cron expression: '" + std::string(schedule) + "'");
}

// Loads the row into out and reports only success or failure through the Outcome. The null JSON of
// a success is a placeholder, so callers read out and ignore the value; on failure out is left
// untouched.
Outcome tasks_existing(const db::DbPool& pool, std::string_view name, q::CronJob& out) {
  auto job = q::get_cron_job(pool, name);
  if (!job) return std::unexpected(job.error());
  // The query has two layers: the outer one is a database error, the inner one says whether a row
  // with this name exists.
  if (!*job) return std::unexpected(common::AppError::not_found());
  out = std::move(**job);
  return Json();
}

// The row as stored now, or null when it vanished after a write.
Outcome tasks_reread(const db::DbPool& pool, std::string_view name) {
  auto job = q::get_cron_job(pool, name);
  if (!job) return std::unexpected(job.error());
  // A task deleted by another request between the write and this read gives null with a success,
  // because the write itself went through.
  return *job ? task_json(**job) : Json(nullptr);
}

Outcome tasks_list(const db::DbPool& pool, const Pagination& page) {
  auto jobs = q::list_cron_jobs(pool, page.limit, page.offset);
  if (!jobs) return std::unexpected(jobs.error());
  // The total is informative: a failed count answers 0 rather than failing the page.
  auto total = q::count_cron_jobs(pool);
  // Starting from an explicit array makes an empty page come out as [] and not as null.
  Json list = Json::array();
  for (const auto& job : *jobs) list.push_back(task_json(job));
  return Json{{"tasks", std::move(list)}, {"total", total ? *total : 0}};
}

// Members are checked in the order name, schedule, then schedule syntax, and the first failure is
// the one reported. Nothing is written until all three have passed.
Outcome tasks_create(const db::DbPool& pool, const common::json_record::Value& body) {
  const auto name = string_member(body, "name");
  if (!name) return std::unexpected(common::AppError::validation("name required"));
  const auto schedule = string_member(body, "schedule");
  if (!schedule) return std::unexpected(common::AppError::validation("schedule required"));
  if (auto refused = tasks_unreadable_schedule(*schedule)) return std::unexpected(*refused);
  const auto message = string_member(body, "message");
  const auto deliver = string_member(body, "deliver");
  const auto instructions = string_member(body, "instructions");
  // A body with only a name and a schedule creates an enabled "agent" task with an empty command
  // and no message, deliver or instructions.
  auto job = q::create_cron_job(pool, *name, *schedule, string_member(body, "command").value_or(""),
                                string_member(body, "taskType").value_or("agent"), view(message), view(deliver),
                                view(instructions), bool_member(body, "enabled").value_or(true));
  if (!job) return std::unexpected(job.error());
  return task_json(*job);
}

// A partial edit: the stored row is loaded, the members given in the body replace its values, and
// the whole row is written back.
Outcome tasks_update(const db::DbPool& pool, std::string_view name, const common::json_record::Value& body) {
  q::CronJob job;
  if (auto found = tasks_existing(pool, name, job); !found) return found;
  // Only a schedule from the body is parsed; a stored one that the body leaves alone is written
  // back without a new check.
  if (const auto schedule = string_member(body, "schedule")) {
    if (auto refused = tasks_unreadable_schedule(*schedule)) return std::unexpected(*refused);
  }
  const auto pick = [&](std::string_view key, const std::string& stored) {
    return string_member(body, key).value_or(stored);
  };
  // Like pick, but for columns that may be unset: without a member in the body, an unset value
  // stays unset and does not turn into an empty string.
  const auto pick_optional = [&](std::string_view key, const std::optional<std::string>& stored) {
    auto given = string_member(body, key);
    return given ? given : stored;
  };
  const auto message = pick_optional("message", job.message);
  const auto deliver = pick_optional("deliver", job.deliver);
  const auto instructions = pick_optional("instructions", job.instructions);
  // Without "enabled" in the body, a stored 0 stays off, while a stored 1 or an unset value is
  // written as on.
  const bool enabled = bool_member(body, "enabled").value_or(!job.enabled || *job.enabled != 0);
  // The key is the stored name, so a "name" in the body does not rename the task. The views point
  // into the three locals above, which live until the call is done.
  auto written =
      q::upsert_cron_job(pool, job.name, pick("schedule", job.schedule), pick("command", job.command),
                         pick("taskType", job.task_type), view(message), view(deliver), view(instructions), enabled);
  if (!written) return std::unexpected(written.error());
  return tasks_reread(pool, name);
}

Outcome tasks_toggle(const db::DbPool& pool, std::string_view name) {
  q::CronJob job;
  if (auto found = tasks_existing(pool, name, job); !found) return found;
  // The flip goes by the id just loaded and does not compute the new state here; the read that
  // follows is what tells the client whether the task is now on.
  if (auto flipped = q::toggle_cron_job(pool, job.id); !flipped) return std::unexpected(flipped.error());
  return tasks_reread(pool, name);
}

Outcome tasks_history(const db::DbPool& pool, std::string_view name, const Pagination& page) {
  q::CronJob job;
  // The lookup makes an unknown task a not-found error instead of an empty history, and it
  // supplies the id under which runs are stored.
  if (auto found = tasks_existing(pool, name, job); !found) return found;
  auto runs = q::list_cron_history(pool, job.id, page.limit, page.offset);
  if (!runs) return std::unexpected(runs.error());
  Json list = Json::array();
  for (const auto& run : *runs) list.push_back(run_json(run));
  return Json{{"history", std::move(list)}};
}

RequestBody tasks_body(const ApiCall& call) { return RequestBody{call.content_type, call.body}; }

}  // namespace

// Unset columns are written as null and not left out, so clients find the same keys on every task.
Json task_json(const q::CronJob& job) {
  return Json{{"id", job.id},
              {"name", job.name},
              {"schedule", job.schedule},
              {"command", job.command},
              {"taskType", job.task_type},
              {"message", json_or_null(job.message)},
              {"deliver", json_or_null(job.deliver)},
              {"enabled", flag_set(job.enabled)},
              {"lastRun", json_or_null(job.last_run)},
              {"runCount", json_or_null(job.run_count)},
              {"lastError", json_or_null(job.last_error)},
              {"createdAt", json_or_null(job.created_at)},
              {"instructions", json_or_null(job.instructions)}};
}

// An unset success comes out as false, just like a stored 0, whereas an unset finishedAt stays
// visible as null.
Json run_json(const q::CronRun& run) {
  return Json{{"id", run.id},
              {"jobId", run.job_id},
              {"startedAt", json_or_null(run.started_at)},
              {"finishedAt", json_or_null(run.finished_at)},
              {"success", flag_set(run.success)},
              {"output", json_or_null(run.output)},
              {"error", json_or_null(run.error)}};
}

middleware::Answer list_tasks(const db::DbPool& pool, std::string_view raw_query) {
  auto page = parse_pagination(raw_query);
  // A pagination error is only a reason and still has to be wrapped into an answer; nothing has
  // been asked of the database yet.
  if (!page) return query_rejection_answer(page.error());
  return to_answer(tasks_list(pool, *page));
}

middleware::Answer create_task(const db::DbPool& pool, const RequestBody& body) {
  auto value = read_json_body(body);
  // Unlike a pagination error, the error of read_json_body is already a complete answer and is
  // returned unchanged.
  if (!value) return value.error();
  return to_answer(tasks_create(pool, *value));
}

middleware::Answer get_task(const db::DbPool& pool, std::string_view name) {
  q::CronJob job;
  // to_answer serves only the failure here; on success found holds the placeholder null, so the
  // answer is built from job.
  if (auto found = tasks_existing(pool, name, job); !found) return to_answer(found);
  return json_answer(task_json(job));
}

middleware::Answer update_task(const db::DbPool& pool, std::string_view name, const RequestBody& body) {
  auto value = read_json_body(body);
  if (!value) return value.error();
  return to_answer(tasks_update(pool, name, *value));
}

// The task is not looked up first, and only an error from the delete query changes the answer.
middleware::Answer delete_task(const db::DbPool& pool, std::string_view name) {
  if (auto deleted = q::delete_cron_job(pool, name); !deleted) return error_answer(deleted.error());
  return json_answer(Json{{"success", true}});
}

middleware::Answer toggle_task(const db::DbPool& pool, std::string_view name) {
  return to_answer(tasks_toggle(pool, name));
}

middleware::Answer task_history(const db::DbPool& pool, std::string_view name, std::string_view raw_query) {
  auto page = parse_pagination(raw_query);
  if (!page) return query_rejection_answer(page.error());
  return to_answer(tasks_history(pool, name, *page));
}

// The adapters pass on just the database pool, except for run_task.
void add_routes(ApiHandlers& table) {
  table["handlers::tasks::list_tasks"] = [](const ApiCall& c) { return list_tasks(c.state.db, c.raw_query); };
  table["handlers::tasks::create_task"] = [](const ApiCall& c) { return create_task(c.state.db, tasks_body(c)); };
  table["handlers::tasks::get_task"] = [](const ApiCall& c) { return get_task(c.state.db, c.param("name")); };
  table["handlers::tasks::update_task"] = [](const ApiCall& c) {
    return update_task(c.state.db, c.param("name"), tasks_body(c));
  };
  table["handlers::tasks::delete_task"] = [](const ApiCall& c) { return delete_task(c.state.db, c.param("name")); };
  table["handlers::tasks::toggle_task"] = [](const ApiCall& c) { return toggle_task(c.state.db, c.param("name")); };
  table["handlers::tasks::task_history"] = [](const ApiCall& c) {
    return task_history(c.state.db, c.param("name"), c.raw_query);
  };
  // A manual run needs the whole state: besides the pool it uses the runner's providers and the
  // hub that announces the end.
  table["handlers::tasks::run_task"] = [](const ApiCall& c) { return run_task(c.state, c.param("name")); };
}

}  // namespace vexo::server::handlers::tasks
