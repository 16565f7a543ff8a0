#pragma once
// Closing a task's run: the history row gets its outcome and the task its run record. Used by runs started by
// hand and by the agent's event tool.
#include <cstdint>
#include <string_view>

#include "db/pool.hpp"

namespace vexo::tools::tasks {

// Closes history row `history_id` (success: the text as output; failure: the text as error) and records the run
// on task `job_id` (last error cleared on success, the text on failure). Store failures are dropped.
void record_run_end(const db::DbPool& pool, std::int64_t history_id, std::int64_t job_id, bool success,
                    std::string_view text);

}  // namespace vexo::tools::tasks
