/*
 * Closes the history row first and then updates the job, handing both the same error value.
 */
#include "tools/tasks/run_record.hpp"

#include <optional>

#include "db/queries/cron_jobs.hpp"

namespace vexo::tools::tasks {

void record_run_end(const db::DbPool& pool, std::int64_t history_id, std::int64_t job_id, bool success,
                    std::string_view text) {
  // Exactly one of the two holds a value, even when the text is empty, so success decides and not
  // the text.
  const std::optional<std::string_view> output = success ? std::optional(text) : std::nullopt;
  const std::optional<std::string_view> error = success ? std::nullopt : std::optional(text);
  (void)db::queries::finish_cron_history(pool, history_id, success, output, error);
  (void)db::queries::record_cron_run(pool, job_id, error);
}

}  // namespace vexo::tools::tasks
