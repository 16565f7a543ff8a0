/*
 * Keeps scheduled jobs in one table and an entry per recorded run in another, reading both through
 * by-name mappers. The column macros are shared by the SELECT and RETURNING statements, so a
 * mapper meets the same columns in each. Recording a run takes separate calls: start_cron_history
 * returns an entry whose id finish_cron_history needs, and record_cron_run updates the job's own
 * counters. Lookups, edits and the on/off switches go by job name, while toggling and run records
 * go by numeric id.
 */
#include "db/queries/cron_jobs.hpp"

#include "db/queries/row_reader.hpp"

// The column lists of a job and of a history entry, spliced into the statement literals.
#define VEXO_CRON_JOB_COLUMNS                                                                              \
  "id, name, schedule, command, task_type, message, deliver, instructions, enabled, last_run, run_count, " \
  "last_error, created_at"
// A macro is used because adjacent string literals join into one SQL text at compile time. Each
// column that cron_run_from_row asks for must be listed here, or its reads fail.
#define VEXO_CRON_RUN_COLUMNS "id, job_id, started_at, finished_at, success, output, error"

namespace vexo::db::queries {

// message, deliver and instructions are optional because a job may be created without them. The
// run fields and created_at are not written by the insert, so what they hold at first is up to the
// table.
QueryResult<CronJob> cron_job_from_row(const Statement& row) {
  RowReader r(row);
  CronJob j;
  r.get("id", j.id);
  r.get("name", j.name);
  r.get("schedule", j.schedule);
  r.get("command", j.command);
  r.get("task_type", j.task_type);
  r.get("message", j.message);
  r.get("deliver", j.deliver);
  r.get("instructions", j.instructions);
  r.get("enabled", j.enabled);
  r.get("last_run", j.last_run);
  r.get("run_count", j.run_count);
  r.get("last_error", j.last_error);
  r.get("created_at", j.created_at);
  return finish_row(r, std::move(j));
}

// The outcome fields are optional because start_cron_history maps the row before the run has
// ended.
QueryResult<CronRun> cron_run_from_row(const Statement& row) {
  RowReader r(row);
  CronRun h;
  r.get("id", h.id);
  r.get("job_id", h.job_id);
  r.get("started_at", h.started_at);
  r.get("finished_at", h.finished_at);
  r.get("success", h.success);
  r.get("output", h.output);
  r.get("error", h.error);
  return finish_row(r, std::move(h));
}

// With limit 20 and offset 40, the 40 newest jobs are skipped and the 41st to 60th returned.
// SQLite reads a negative limit as no limit and a negative offset as 0.
QueryResult<std::vector<CronJob>> list_cron_jobs(const DbPool& pool, std::int64_t limit, std::int64_t offset) {
  return read_list(pool, "SELECT " VEXO_CRON_JOB_COLUMNS " FROM cron_jobs ORDER BY created_at DESC LIMIT ?1 OFFSET ?2",
                   cron_job_from_row, limit, offset);
}

// The test is for exactly 1, so a job whose flag is NULL is left out just like one with 0.
QueryResult<std::vector<CronJob>> list_enabled_cron_jobs(const DbPool& pool) {
  return read_list(pool, "SELECT " VEXO_CRON_JOB_COLUMNS " FROM cron_jobs WHERE enabled = 1 ORDER BY name",
                   cron_job_from_row);
}

QueryResult<std::int64_t> count_cron_jobs(const DbPool& pool) {
  auto count =
      query_optional(pool, "SELECT COUNT(*) FROM cron_jobs", [](const Statement& row) { return row.column_int64(0); });
  // Two layers are unwrapped: a failed query returns here, and value_or covers an absent row.
  // COUNT(*) gives a row even for an empty table, so the usual 0 comes from the query itself.
  if (!count) return std::unexpected(count.error());
  return count->value_or(0);
}

// One row at most can match: the conflict clause in upsert_cron_job requires name to be unique.
QueryResult<std::optional<CronJob>> get_cron_job(const DbPool& pool, std::string_view name) {
  return read_optional(pool, "SELECT " VEXO_CRON_JOB_COLUMNS " FROM cron_jobs WHERE name = ?1", cron_job_from_row,
                       name);
}

// RETURNING brings back what the caller did not supply, such as the id and created_at, without a
// second query.
QueryResult<CronJob> create_cron_job(const DbPool& pool, std::string_view name, std::string_view schedule,
                                     std::string_view command, std::string_view task_type,
                                     std::optional<std::string_view> message, std::optional<std::string_view> deliver,
                                     std::optional<std::string_view> instructions, bool enabled) {
  return read_one(pool,
                  "INSERT INTO cron_jobs (name, schedule, command, task_type, message, deliver, instructions, enabled) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) RETURNING " VEXO_CRON_JOB_COLUMNS,
                  cron_job_from_row, name, schedule, command, task_type, message, deliver, instructions, enabled);
}

// excluded stands for the row the insert tried to store, so the new definition wins. An absent
// message, deliver or instructions therefore replaces the stored text with NULL. Columns outside
// the SET list stay: a job with run_count 12 still has 12 after its schedule changes. A new
// definition column must be added to the insert list, the values and the SET list, or updates
// would miss it.
QueryResult<void> upsert_cron_job(const DbPool& pool, std::string_view name, std::string_view schedule,
                                  std::string_view command, std::string_view task_type,
                                  std::optional<std::string_view> message, std::optional<std::string_view> deliver,
                                  std::optional<std::string_view> instructions, bool enabled) {
  return execute(pool,
                 "INSERT INTO cron_jobs (name, schedule, command, task_type, message, deliver, instructions, enabled) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
                 "ON CONFLICT(name) DO UPDATE SET schedule = excluded.schedule, command = excluded.command, "
                 "task_type = excluded.task_type, message = excluded.message, deliver = excluded.deliver, "
                 "instructions = excluded.instructions, enabled = excluded.enabled",
                 name, schedule, command, task_type, message, deliver, instructions, enabled);
}

// The statement names only cron_jobs, so removal of the job's history rests on the table
// definitions, not on this function.
QueryResult<std::int64_t> delete_cron_job(const DbPool& pool, std::string_view name) {
  return execute_counted(pool, "DELETE FROM cron_jobs WHERE name = ?1", name);
}

QueryResult<void> enable_cron_job(const DbPool& pool, std::string_view name) {
  return execute(pool, "UPDATE cron_jobs SET enabled = 1 WHERE name = ?1", name);
}

QueryResult<void> disable_cron_job(const DbPool& pool, std::string_view name) {
  return execute(pool, "UPDATE cron_jobs SET enabled = 0 WHERE name = ?1", name);
}

// The flip happens inside the UPDATE, so no earlier read is needed and two toggles cannot both
// start from the same old value. 1 becomes 0 and 0 becomes 1.
QueryResult<void> toggle_cron_job(const DbPool& pool, std::int64_t id) {
  return execute(pool, "UPDATE cron_jobs SET enabled = NOT enabled WHERE id = ?1", id);
}

// The count is raised in the database, so two runs recorded at nearly the same time both count: 5
// becomes 7. A NULL run_count stays NULL, since NULL + 1 is NULL.
QueryResult<void> record_cron_run(const DbPool& pool, std::int64_t id, std::optional<std::string_view> last_error) {
  return execute(pool,
                 "UPDATE cron_jobs SET last_run = datetime('now'), run_count = run_count + 1, last_error = ?2 "
                 "WHERE id = ?1",
                 id, last_error);
}

// Only the job and start time are written. The caller must keep the returned id, as it is the key
// for closing the entry.
QueryResult<CronRun> start_cron_history(const DbPool& pool, std::int64_t job_id) {
  return read_one(pool,
                  "INSERT INTO cron_history (job_id, started_at) VALUES (?1, CURRENT_TIMESTAMP) "
                  "RETURNING " VEXO_CRON_RUN_COLUMNS,
                  cron_run_from_row, job_id);
}

// id is the history entry's id, not the job's; both are 64-bit integers, so the compiler will not
// catch a mix-up. A second call for the same entry overwrites the first outcome and finish time.
QueryResult<void> finish_cron_history(const DbPool& pool, std::int64_t id, bool success,
                                      std::optional<std::string_view> output, std::optional<std::string_view> error) {
  return execute(pool,
                 "UPDATE cron_history SET finished_at = CURRENT_TIMESTAMP, success = ?2, output = ?3, error = ?4 "
                 "WHERE id = ?1",
                 id, success, output, error);
}

// Sorting these text times also sorts by time, because the largest unit comes first and the parts
// are zero-padded: "09:59:00" sorts before "10:00:00", while "9:59:00" would not.
QueryResult<std::vector<CronRun>> list_cron_history(const DbPool& pool, std::int64_t job_id, std::int64_t limit,
                                                    std::int64_t offset) {
  return read_list(pool,
                   "SELECT " VEXO_CRON_RUN_COLUMNS
                   " FROM cron_history WHERE job_id = ?1 ORDER BY started_at DESC LIMIT ?2 OFFSET ?3",
                   cron_run_from_row, job_id, limit, offset);
}

}  // namespace vexo::db::queries

#undef VEXO_CRON_JOB_COLUMNS
#undef VEXO_CRON_RUN_COLUMNS
