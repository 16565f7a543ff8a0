/*
 * Keeps the task queue's state in the pending_tasks table, where each state change is a single
 * UPDATE that sets the status together with its time stamps. The usual path is
 * create_pending_task, then start_pending_task, which counts the attempt, then
 * complete_pending_task or fail_pending_task, which compares that count with max_attempts to
 * choose between a retry and the end. Reads and the insert share one column list and one row
 * mapper. Finished rows stay until delete_finished_pending_tasks removes them by age.
 */
#include "db/queries/pending_tasks.hpp"

#include "db/queries/row_reader.hpp"

// Every column of a task, spliced into the statement literals.
#define VEXO_PENDING_TASK_COLUMNS                                                                               \
  "id, task_type, status, session_key, user_id, prompt, system_prompt, description, lane, priority, attempts, " \
  "max_attempts, last_error, created_at, started_at, completed_at, parent_task_id"

namespace vexo::db::queries {

// Reads by name the same columns that VEXO_PENDING_TASK_COLUMNS selects, so a new column has to be
// added to the list, the struct and this mapper together.
QueryResult<PendingTask> pending_task_from_row(const Statement& row) {
  RowReader r(row);
  PendingTask t;
  r.get("id", t.id);
  r.get("task_type", t.task_type);
  r.get("status", t.status);
  r.get("session_key", t.session_key);
  r.get("user_id", t.user_id);
  r.get("prompt", t.prompt);
  r.get("system_prompt", t.system_prompt);
  r.get("description", t.description);
  r.get("lane", t.lane);
  r.get("priority", t.priority);
  r.get("attempts", t.attempts);
  r.get("max_attempts", t.max_attempts);
  r.get("last_error", t.last_error);
  r.get("created_at", t.created_at);
  r.get("started_at", t.started_at);
  r.get("completed_at", t.completed_at);
  r.get("parent_task_id", t.parent_task_id);
  return finish_row(r, std::move(t));
}

QueryResult<PendingTask> create_pending_task(const DbPool& pool, std::string_view id, std::string_view task_type,
                                             std::string_view session_key, std::optional<std::string_view> user_id,
                                             std::string_view prompt, std::optional<std::string_view> system_prompt,
                                             std::optional<std::string_view> description,
                                             std::optional<std::string_view> lane, std::int64_t priority) {
  // The status is a literal, so the placeholders run on without it and session_key is ?3.
  // attempts, max_attempts and parent_task_id are not inserted and take their column defaults;
  // RETURNING shows the caller what those are.
  return read_one(
      pool,
      "INSERT INTO pending_tasks (id, task_type, status, session_key, user_id, prompt, system_prompt, "
      "description, lane, priority, created_at) "
      "VALUES (?1, ?2, 'pending', ?3, ?4, ?5, ?6, ?7, ?8, ?9, unixepoch()) RETURNING " VEXO_PENDING_TASK_COLUMNS,
      pending_task_from_row, id, task_type, session_key, user_id, prompt, system_prompt, description, lane, priority);
}

QueryResult<std::optional<PendingTask>> get_pending_task(const DbPool& pool, std::string_view id) {
  return read_optional(pool, "SELECT " VEXO_PENDING_TASK_COLUMNS " FROM pending_tasks WHERE id = ?1",
                       pending_task_from_row, id);
}

QueryResult<std::vector<PendingTask>> list_pending_tasks(const DbPool& pool, std::string_view status) {
  return read_list(pool,
                   "SELECT " VEXO_PENDING_TASK_COLUMNS
                   " FROM pending_tasks WHERE status = ?1 ORDER BY priority DESC, created_at ASC",
                   pending_task_from_row, status);
}

QueryResult<std::vector<PendingTask>> list_recoverable_pending_tasks(const DbPool& pool) {
  // A task that was under way when the process stopped still has the status 'running', so both
  // states are read. The rows are not changed here; starting one again through start_pending_task
  // counts another attempt.
  return read_list(pool,
                   "SELECT " VEXO_PENDING_TASK_COLUMNS
                   " FROM pending_tasks WHERE status IN ('pending', 'running')"
                   " ORDER BY priority DESC, created_at ASC",
                   pending_task_from_row);
}

QueryResult<void> set_pending_task_status(const DbPool& pool, std::string_view id, std::string_view status) {
  // ?2 is bound once and used in all three places. A status outside the CASE lists, such as
  // 'pending', leaves both stamps as they were. Unlike start_pending_task, setting 'running' here
  // does not raise attempts.
  return execute(pool,
                 "UPDATE pending_tasks SET status = ?2, "
                 "started_at = CASE WHEN ?2 = 'running' THEN unixepoch() ELSE started_at END, "
                 "completed_at = CASE WHEN ?2 IN ('completed', 'failed', 'cancelled') THEN unixepoch() "
                 "ELSE completed_at END WHERE id = ?1",
                 id, status);
}

QueryResult<void> start_pending_task(const DbPool& pool, std::string_view id) {
  // The count goes up at the start, not at the failure, so fail_pending_task already sees the
  // current attempt included. started_at holds the latest start, since each retry overwrites it.
  return execute(pool,
                 "UPDATE pending_tasks SET status = 'running', started_at = unixepoch(), attempts = attempts + 1 "
                 "WHERE id = ?1",
                 id);
}

QueryResult<void> complete_pending_task(const DbPool& pool, std::string_view id) {
  // last_error is not cleared, so a task that succeeded on a retry still shows its earlier
  // failure.
  return execute(pool, "UPDATE pending_tasks SET status = 'completed', completed_at = unixepoch() WHERE id = ?1", id);
}

QueryResult<void> fail_pending_task(const DbPool& pool, std::string_view id, std::string_view error) {
  // Both CASE tests read the row as it was before the update, so they agree. With max_attempts 3,
  // a failure at attempts 2 goes back to 'pending' with completed_at NULL, and one at attempts 3
  // becomes 'failed' with a stamp. If either number is NULL the comparison is not true and the
  // task returns to 'pending'.
  return execute(pool,
                 "UPDATE pending_tasks SET "
                 "status = CASE WHEN attempts >= max_attempts THEN 'failed' ELSE 'pending' END, "
                 "last_error = ?2, "
                 "completed_at = CASE WHEN attempts >= max_attempts THEN unixepoch() ELSE NULL END "
                 "WHERE id = ?1",
                 id, error);
}

QueryResult<void> fail_pending_task_for_good(const DbPool& pool, std::string_view id, std::string_view error) {
  return execute(
      pool, "UPDATE pending_tasks SET status = 'failed', last_error = ?2, completed_at = unixepoch() WHERE id = ?1", id,
      error);
}

QueryResult<void> cancel_pending_task(const DbPool& pool, std::string_view id) {
  return execute(pool, "UPDATE pending_tasks SET status = 'cancelled', completed_at = unixepoch() WHERE id = ?1", id);
}

QueryResult<void> cancel_child_pending_tasks(const DbPool& pool, std::string_view parent_id) {
  // Reaches direct children only; their own children need a call with the child's id. The status
  // test keeps the outcome and completion time of children that have already finished.
  return execute(pool,
                 "UPDATE pending_tasks SET status = 'cancelled', completed_at = unixepoch() "
                 "WHERE parent_task_id = ?1 AND status IN ('pending', 'running')",
                 parent_id);
}

QueryResult<void> delete_finished_pending_tasks(const DbPool& pool) {
  // 604800 is 7 * 24 * 60 * 60 seconds. A row with a NULL completed_at fails the comparison and is
  // kept.
  return execute(pool,
                 "DELETE FROM pending_tasks WHERE status IN ('completed', 'failed', 'cancelled') "
                 "AND completed_at < unixepoch() - 604800");
}

}  // namespace vexo::db::queries

#undef VEXO_PENDING_TASK_COLUMNS
