#pragma once
// Scheduled tasks (table cron_jobs) and their run history (table cron_history). Times in both tables are
// SQLite's UTC text form YYYY-MM-DD HH:MM:SS, not Unix seconds; an integer stored in one of those columns
// fails the read of its row.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "db/queries/run.hpp"
#include "db/sqlite.hpp"

namespace vexo::db::queries {

// One row of cron_jobs, fields in column order.
struct CronJob {
  std::int64_t id = 0;
  std::string name;
  std::string schedule;
  std::string command;
  std::string task_type;
  std::optional<std::string> message;
  std::optional<std::string> deliver;
  std::optional<std::string> instructions;
  std::optional<std::int64_t> enabled;  // 1 or 0
  std::optional<std::string> last_run;
  std::optional<std::int64_t> run_count;
  std::optional<std::string> last_error;
  std::optional<std::string> created_at;

  bool operator==(const CronJob&) const = default;
};

// One row of cron_history: one run of a job, open until finished_at is written.
struct CronRun {
  std::int64_t id = 0;
  std::int64_t job_id = 0;
  std::optional<std::string> started_at;
  std::optional<std::string> finished_at;
  std::optional<std::int64_t> success;  // 1 or 0
  std::optional<std::string> output;
  std::optional<std::string> error;

  bool operator==(const CronRun&) const = default;
};

// Map the current row by column name (ASCII case-insensitive, first match), failing on the first bad field.
QueryResult<CronJob> cron_job_from_row(const Statement& row);
QueryResult<CronRun> cron_run_from_row(const Statement& row);

// A page of jobs, newest first.
QueryResult<std::vector<CronJob>> list_cron_jobs(const DbPool& pool, std::int64_t limit, std::int64_t offset);

// The jobs whose enabled flag is 1, by name.
QueryResult<std::vector<CronJob>> list_enabled_cron_jobs(const DbPool& pool);

// How many jobs there are.
QueryResult<std::int64_t> count_cron_jobs(const DbPool& pool);

// The job with this name, or nothing.
QueryResult<std::optional<CronJob>> get_cron_job(const DbPool& pool, std::string_view name);

// Inserts a job and returns the stored row; a taken name fails with the unique-constraint error.
QueryResult<CronJob> create_cron_job(const DbPool& pool, std::string_view name, std::string_view schedule,
                                     std::string_view command, std::string_view task_type,
                                     std::optional<std::string_view> message, std::optional<std::string_view> deliver,
                                     std::optional<std::string_view> instructions, bool enabled);

// Inserts a job, or on a taken name replaces its definition and enabled flag while keeping its id, run
// record, creation time and history.
QueryResult<void> upsert_cron_job(const DbPool& pool, std::string_view name, std::string_view schedule,
                                  std::string_view command, std::string_view task_type,
                                  std::optional<std::string_view> message, std::optional<std::string_view> deliver,
                                  std::optional<std::string_view> instructions, bool enabled);

// Deletes the job (its history goes with it) and returns how many rows were deleted (0 or 1).
QueryResult<std::int64_t> delete_cron_job(const DbPool& pool, std::string_view name);

// Switch a job on or off by name; an unknown name changes nothing.
QueryResult<void> enable_cron_job(const DbPool& pool, std::string_view name);
QueryResult<void> disable_cron_job(const DbPool& pool, std::string_view name);

// Flips the enabled flag of the job with this id (NULL stays NULL).
QueryResult<void> toggle_cron_job(const DbPool& pool, std::int64_t id);

// Stamps a finished run on the job: last_run now, run_count + 1, last_error (absent clears it).
QueryResult<void> record_cron_run(const DbPool& pool, std::int64_t id, std::optional<std::string_view> last_error);

// Opens a history entry for a run of the job and returns it; an unknown job fails with the foreign-key error.
QueryResult<CronRun> start_cron_history(const DbPool& pool, std::int64_t job_id);

// Closes a history entry with the run's outcome.
QueryResult<void> finish_cron_history(const DbPool& pool, std::int64_t id, bool success,
                                      std::optional<std::string_view> output, std::optional<std::string_view> error);

// A page of the job's history, newest start first.
QueryResult<std::vector<CronRun>> list_cron_history(const DbPool& pool, std::int64_t job_id, std::int64_t limit,
                                                    std::int64_t offset);

}  // namespace vexo::db::queries
