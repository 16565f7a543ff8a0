#pragma once
// The persistent queue of background agent work (table pending_tasks): tasks that must survive a restart,
// moved through pending -> running -> completed / failed / cancelled with their time stamps and retry count.
// No update checks the task's current status, and an id that matches no row changes nothing and succeeds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "db/queries/run.hpp"
#include "db/sqlite.hpp"

namespace vexo::db::queries {

// One row of pending_tasks, fields in column order. Times are Unix seconds.
struct PendingTask {
  std::string id;
  std::string task_type;
  std::string status;  // 'pending', 'running', 'completed', 'failed' or 'cancelled'
  std::string session_key;
  std::optional<std::string> user_id;
  std::string prompt;
  std::optional<std::string> system_prompt;
  std::optional<std::string> description;
  std::optional<std::string> lane;
  std::optional<std::int64_t> priority;  // higher is more urgent
  std::optional<std::int64_t> attempts;
  std::optional<std::int64_t> max_attempts;
  std::optional<std::string> last_error;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> started_at;
  std::optional<std::int64_t> completed_at;
  std::optional<std::string> parent_task_id;

  bool operator==(const PendingTask&) const = default;
};

// Maps the current row by column name (ASCII case-insensitive, first match), failing on the first bad field.
QueryResult<PendingTask> pending_task_from_row(const Statement& row);

// Queues a new 'pending' task and returns the stored row; a taken id fails.
QueryResult<PendingTask> create_pending_task(const DbPool& pool, std::string_view id, std::string_view task_type,
                                             std::string_view session_key, std::optional<std::string_view> user_id,
                                             std::string_view prompt, std::optional<std::string_view> system_prompt,
                                             std::optional<std::string_view> description,
                                             std::optional<std::string_view> lane, std::int64_t priority);

// The task with this id, or nothing.
QueryResult<std::optional<PendingTask>> get_pending_task(const DbPool& pool, std::string_view id);

// The tasks in one status, most urgent first, oldest first within a priority.
QueryResult<std::vector<PendingTask>> list_pending_tasks(const DbPool& pool, std::string_view status);

// The 'pending' and 'running' tasks to pick up again at start-up, in the same order.
QueryResult<std::vector<PendingTask>> list_recoverable_pending_tasks(const DbPool& pool);

// Stores any status text; 'running' stamps started_at, 'completed'/'failed'/'cancelled' stamp completed_at.
QueryResult<void> set_pending_task_status(const DbPool& pool, std::string_view id, std::string_view status);

// Marks the task running and counts the attempt.
QueryResult<void> start_pending_task(const DbPool& pool, std::string_view id);

// Marks the task completed.
QueryResult<void> complete_pending_task(const DbPool& pool, std::string_view id);

// Records a failure: 'failed' for good once attempts reached max_attempts, else back to 'pending' for a retry.
QueryResult<void> fail_pending_task(const DbPool& pool, std::string_view id, std::string_view error);

// Records a failure that no retry can mend: 'failed' whatever attempts are left.
QueryResult<void> fail_pending_task_for_good(const DbPool& pool, std::string_view id, std::string_view error);

// Marks the task cancelled.
QueryResult<void> cancel_pending_task(const DbPool& pool, std::string_view id);

// Cancels the unfinished ('pending' or 'running') children of a task.
QueryResult<void> cancel_child_pending_tasks(const DbPool& pool, std::string_view parent_id);

// Deletes the finished tasks completed more than seven days ago.
QueryResult<void> delete_finished_pending_tasks(const DbPool& pool);

}  // namespace vexo::db::queries
