/*
 * Stores workflows, their tool bindings, their runs and the results of each run's activities, and
 * computes run statistics for roles. Rows are mapped by position, so each mapper depends on the
 * column order of the statements that feed it. A run is inserted by create_workflow_run, changed
 * along the way by update_workflow_run and closed by finish_workflow_run, while
 * cancel_orphaned_runs closes those still marked running. Runs of a role's inline workflows share
 * the same table under a prefixed workflow id, which is how the statistics find them. Most
 * functions are a single statement on the pool; replacing a binding set uses a transaction.
 */
#include "db/queries/workflows.hpp"

#include <cmath>
#include <utility>

#include "db/queries/row_reader.hpp"

namespace vexo::db::queries {
namespace {

// workflow_from_row reads these columns by index, and the RETURNING list in create_workflow
// repeats them. A change to the order has to be made in all three places.
constexpr std::string_view kWorkflowSelect =
    "SELECT id, code, name, version, definition, skill_md, manifest, is_enabled, installed_at, updated_at, pakt_path "
    "FROM workflows";

// The same agreement holds between this list, workflow_run_from_row and the RETURNING list in
// create_workflow_run.
constexpr std::string_view kWorkflowRunSelect =
    "SELECT id, workflow_id, trigger_type, trigger_detail, status, inputs, current_activity, total_tokens_used, "
    "error, error_activity, session_key, output, started_at, completed_at FROM workflow_runs";

// Supplies the single space between the two parts, since the select constants end without one:
// kWorkflowSelect with "WHERE id = ?1" ends in "FROM workflows WHERE id = ?1". Values are not
// joined in here; they are bound to the placeholders.
std::string workflow_sql(std::string_view select, std::string_view rest) {
  std::string sql(select);
  sql += ' ';
  sql += rest;
  return sql;
}

// The workflow id under which the runs of a role's inline workflows are recorded.
std::string workflow_role_key(std::string_view role_id) { return "role:" + std::string(role_id); }

// Follows the select list written out in list_activity_results.
QueryResult<ActivityResultRow> activity_result_from_row(const Statement& row) {
  RowReader r(row);
  ActivityResultRow out;
  r.get_at(0, out.id);
  r.get_at(1, out.run_id);
  r.get_at(2, out.activity_id);
  r.get_at(3, out.status);
  r.get_at(4, out.tokens_used);
  r.get_at(5, out.attempts);
  r.get_at(6, out.error);
  r.get_at(7, out.started_at);
  r.get_at(8, out.completed_at);
  return finish_row(r, std::move(out));
}

// Follows the select list written out in list_workflow_bindings.
QueryResult<WorkflowToolBindingRow> workflow_binding_from_row(const Statement& row) {
  RowReader r(row);
  WorkflowToolBindingRow out;
  r.get_at(0, out.id);
  r.get_at(1, out.workflow_id);
  r.get_at(2, out.interface_name);
  r.get_at(3, out.tool_code);
  return finish_row(r, std::move(out));
}

// Reads the ten columns of the query in workflow_run_stats by position; the AS names there play no
// part in the mapping.
QueryResult<RoleRunStats> role_run_stats_from_row(const Statement& row) {
  RowReader r(row);
  RoleRunStats out;
  r.get_at(0, out.total_runs);
  // The sums are NULL when the role has no runs at all.
  std::optional<std::int64_t> sums[4];
  // Column 0 is the total, so the sums sit at 1 to 4 in the order completed, failed, cancelled,
  // running. The assignments below depend on that order.
  for (int i = 0; i < 4; ++i) r.get_at(i + 1, sums[i]);
  out.completed = sums[0].value_or(0);
  out.failed = sums[1].value_or(0);
  out.cancelled = sums[2].value_or(0);
  out.running = sums[3].value_or(0);
  // Needs no optional, because the query already turns a NULL sum into 0 with COALESCE.
  r.get_at(5, out.total_tokens);
  std::optional<double> avg;
  r.get_at(6, avg);
  // The average is NULL when no run has both times, and the field then keeps its initial value.
  // Otherwise it is rounded to the nearest whole second, halves away from zero: 12.5 becomes 13.
  if (avg) out.avg_duration = std::llround(*avg);
  r.get_at(7, out.last_run_at);
  r.get_at(8, out.last_success_at);
  r.get_at(9, out.last_error);
  return finish_row(r, std::move(out));
}

// Follows the four columns selected in recent_workflow_errors.
QueryResult<RoleRunError> role_run_error_from_row(const Statement& row) {
  RowReader r(row);
  RoleRunError out;
  r.get_at(0, out.id);
  r.get_at(1, out.error);
  r.get_at(2, out.error_activity);
  r.get_at(3, out.started_at);
  return finish_row(r, std::move(out));
}

}  // namespace

// Serves the reads built on kWorkflowSelect as well as the row returned by create_workflow, so
// both give the same shape. pakt_path is last, after the timestamps.
QueryResult<WorkflowRow> workflow_from_row(const Statement& row) {
  RowReader r(row);
  WorkflowRow out;
  r.get_at(0, out.id);
  r.get_at(1, out.code);
  r.get_at(2, out.name);
  r.get_at(3, out.version);
  r.get_at(4, out.definition);
  r.get_at(5, out.skill_md);
  r.get_at(6, out.manifest);
  r.get_at(7, out.is_enabled);
  r.get_at(8, out.installed_at);
  r.get_at(9, out.updated_at);
  r.get_at(10, out.pakt_path);
  return finish_row(r, std::move(out));
}

// Serves the reads built on kWorkflowRunSelect and the row returned by create_workflow_run. The
// two times come last, after output.
QueryResult<WorkflowRunRow> workflow_run_from_row(const Statement& row) {
  RowReader r(row);
  WorkflowRunRow out;
  r.get_at(0, out.id);
  r.get_at(1, out.workflow_id);
  r.get_at(2, out.trigger_type);
  r.get_at(3, out.trigger_detail);
  r.get_at(4, out.status);
  r.get_at(5, out.inputs);
  r.get_at(6, out.current_activity);
  r.get_at(7, out.total_tokens_used);
  r.get_at(8, out.error);
  r.get_at(9, out.error_activity);
  r.get_at(10, out.session_key);
  r.get_at(11, out.output);
  r.get_at(12, out.started_at);
  r.get_at(13, out.completed_at);
  return finish_row(r, std::move(out));
}

// Newest installation first. Rows installed in the same second have no fixed order among
// themselves, so their places across pages are not guaranteed. SQLite takes a negative limit as no
// limit.
QueryResult<std::vector<WorkflowRow>> list_workflows(const DbPool& pool, std::int64_t limit, std::int64_t offset) {
  return read_list(pool, workflow_sql(kWorkflowSelect, "ORDER BY installed_at DESC LIMIT ?1 OFFSET ?2"),
                   workflow_from_row, limit, offset);
}

// Counts without a filter, just as list_workflows lists without one, so it is the total for paging
// through that list.
QueryResult<std::int64_t> count_workflows(const DbPool& pool) {
  return read_one(pool, "SELECT COUNT(*) FROM workflows", first_column<std::int64_t>);
}

QueryResult<std::optional<WorkflowRow>> get_workflow(const DbPool& pool, std::string_view id) {
  return read_optional(pool, workflow_sql(kWorkflowSelect, "WHERE id = ?1"), workflow_from_row, id);
}

// A workflow stored without a code is never found this way, because NULL equals nothing in SQL.
QueryResult<std::optional<WorkflowRow>> get_workflow_by_code(const DbPool& pool, std::string_view code) {
  return read_optional(pool, workflow_sql(kWorkflowSelect, "WHERE code = ?1"), workflow_from_row, code);
}

// RETURNING hands back the stored row in the same statement, including the columns the insert does
// not name: is_enabled, installed_at, updated_at and pakt_path. The caller sees what the table
// filled in without a second read.
QueryResult<WorkflowRow> create_workflow(const DbPool& pool, std::string_view id, std::optional<std::string_view> code,
                                         std::string_view name, std::string_view version, std::string_view definition,
                                         std::optional<std::string_view> skill_md,
                                         std::optional<std::string_view> manifest) {
  return read_one(pool,
                  "INSERT INTO workflows (id, code, name, version, definition, skill_md, manifest) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
                  "RETURNING id, code, name, version, definition, skill_md, manifest, is_enabled, installed_at, "
                  "updated_at, pakt_path",
                  workflow_from_row, id, code, name, version, definition, skill_md, manifest);
}

// Overwrites all five content columns together, so the caller passes the current value of whatever
// should stay the same. The code, the enabled flag and pakt_path are not touched. The id is the
// last argument because it is ?6.
QueryResult<void> update_workflow(const DbPool& pool, std::string_view name, std::string_view version,
                                  std::string_view definition, std::optional<std::string_view> skill_md,
                                  std::optional<std::string_view> manifest, std::string_view id) {
  return execute(pool,
                 "UPDATE workflows SET name = ?1, version = ?2, definition = ?3, skill_md = ?4, manifest = ?5, "
                 "updated_at = unixepoch() WHERE id = ?6",
                 name, version, definition, skill_md, manifest, id);
}

// Matches on the workflow id alone, so runs in every status go, including those still marked
// running.
QueryResult<void> delete_workflow_runs(const DbPool& pool, std::string_view workflow_id) {
  return execute(pool, "DELETE FROM workflow_runs WHERE workflow_id = ?1", workflow_id);
}

// The statement names only the workflows table; runs and bindings have delete functions of their
// own, each a separate statement.
QueryResult<void> delete_workflow(const DbPool& pool, std::string_view id) {
  return execute(pool, "DELETE FROM workflows WHERE id = ?1", id);
}

QueryResult<void> set_workflow_pakt_path(const DbPool& pool, std::string_view pakt_path, std::string_view id) {
  return execute(pool, "UPDATE workflows SET pakt_path = ?1, updated_at = unixepoch() WHERE id = ?2", pakt_path, id);
}

// Leaving out except_id lets a workflow keep its own path. If w1 holds a path, asking with
// except_id w1 gives false and asking with w2 gives true.
QueryResult<bool> workflow_pakt_path_taken(const DbPool& pool, std::string_view pakt_path, std::string_view except_id) {
  // SELECT EXISTS yields exactly one row holding 0 or 1, which is why read_one fits even when
  // nothing matches.
  auto taken = read_one(pool, "SELECT EXISTS (SELECT 1 FROM workflows WHERE pakt_path = ?1 AND id != ?2)",
                        first_column<std::int64_t>, pakt_path, except_id);
  if (!taken) return std::unexpected(taken.error());
  return *taken != 0;
}

// The flip happens inside the UPDATE, so no earlier read of the flag can be out of date. Two calls
// bring back the first state, which means a repeated request is not harmless here.
QueryResult<void> toggle_workflow(const DbPool& pool, std::string_view id) {
  return execute(pool, "UPDATE workflows SET is_enabled = NOT is_enabled, updated_at = unixepoch() WHERE id = ?1", id);
}

// No order is requested, so callers should not rely on the sequence of the bindings.
QueryResult<std::vector<WorkflowToolBindingRow>> list_workflow_bindings(const DbPool& pool,
                                                                        std::string_view workflow_id) {
  return read_list(pool,
                   "SELECT id, workflow_id, interface_name, tool_code FROM workflow_tool_bindings "
                   "WHERE workflow_id = ?1",
                   workflow_binding_from_row, workflow_id);
}

// The conflict target needs a unique constraint on the pair (workflow_id, interface_name). On a
// conflict only tool_code changes, so the existing row keeps its id.
QueryResult<void> upsert_workflow_binding(const DbPool& pool, std::string_view workflow_id,
                                          std::string_view interface_name, std::string_view tool_code) {
  return execute(pool,
                 "INSERT INTO workflow_tool_bindings (workflow_id, interface_name, tool_code) VALUES (?1, ?2, ?3) "
                 "ON CONFLICT(workflow_id, interface_name) DO UPDATE SET tool_code = excluded.tool_code",
                 workflow_id, interface_name, tool_code);
}

QueryResult<void> delete_workflow_bindings(const DbPool& pool, std::string_view workflow_id) {
  return execute(pool, "DELETE FROM workflow_tool_bindings WHERE workflow_id = ?1", workflow_id);
}

// Makes the given list the complete set of bindings: the old ones are deleted and the new ones
// inserted in one transaction. An empty list leaves the workflow without bindings. If an interface
// name occurs twice, the later entry wins through the upsert.
QueryResult<void> replace_workflow_bindings(const DbPool& pool, std::string_view workflow_id,
                                            const std::vector<ToolBindingInput>& bindings) {
  auto conn = get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  // Immediate takes SQLite's write lock at the start, so waiting for another writer happens here
  // and not between the delete and the inserts.
  auto transaction = conn->get().transaction(TransactionMode::Immediate);
  if (!transaction) return std::unexpected(database_error(transaction.error()));
  // This and the inserts below go through execute_on with the held connection, because the
  // transaction belongs to that connection.
  auto cleared = execute_on(conn->get(), "DELETE FROM workflow_tool_bindings WHERE workflow_id = ?1", workflow_id);
  if (!cleared) return cleared;
  for (const auto& binding : bindings) {
    auto stored = execute_on(conn->get(),
                             "INSERT INTO workflow_tool_bindings (workflow_id, interface_name, tool_code) "
                             "VALUES (?1, ?2, ?3) ON CONFLICT(workflow_id, interface_name) "
                             "DO UPDATE SET tool_code = excluded.tool_code",
                             workflow_id, binding.interface_name, binding.tool_code);
    if (!stored) return stored;
  }
  // Reached only when the delete and every insert succeeded; each earlier failure returns without
  // committing.
  if (auto committed = transaction->commit(); !committed) return std::unexpected(database_error(committed.error()));
  return {};
}

// status, total_tokens_used and started_at are not in the insert, so the table's defaults set
// them. RETURNING lets the caller see those values at once.
QueryResult<WorkflowRunRow> create_workflow_run(const DbPool& pool, std::string_view id, std::string_view workflow_id,
                                                std::string_view trigger_type,
                                                std::optional<std::string_view> trigger_detail,
                                                std::optional<std::string_view> inputs,
                                                std::optional<std::string_view> session_key) {
  return read_one(pool,
                  "INSERT INTO workflow_runs (id, workflow_id, trigger_type, trigger_detail, inputs, session_key) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
                  "RETURNING id, workflow_id, trigger_type, trigger_detail, status, inputs, current_activity, "
                  "total_tokens_used, error, error_activity, session_key, output, started_at, completed_at",
                  workflow_run_from_row, id, workflow_id, trigger_type, trigger_detail, inputs, session_key);
}

// Changes only the fields that are present, by building the SET list at run time. An absent value
// means "unchanged", so this function cannot set a column back to NULL. completed_at is not
// touched even when the status is a final one.
QueryResult<void> update_workflow_run(const DbPool& pool, std::string_view id, std::optional<std::string_view> status,
                                      std::optional<std::string_view> current_activity,
                                      std::optional<std::string_view> error) {
  // The connection comes first, even when there is nothing to change.
  auto conn = get_conn(pool);
  if (!conn) return std::unexpected(conn.error());

  // Column names come from this fixed table, so only they and the placeholder numbers enter the
  // SQL text; the values are bound.
  const std::pair<std::string_view, std::optional<std::string_view>> fields[] = {
      {"status", status}, {"current_activity", current_activity}, {"error", error}};
  std::string assignments;
  std::vector<std::string_view> values;
  for (const auto& [column, value] : fields) {
    if (!value) continue;
    if (!assignments.empty()) assignments += ", ";
    // The number is taken before the value is added, so it matches the value's later position.
    // With status absent and the other two present, this gives "current_activity = ?1, error =
    // ?2", and the id becomes ?3.
    assignments += std::string(column) + " = ?" + std::to_string(values.size() + 1);
    values.push_back(*value);
  }
  // Without this return the SET list would be empty and the SQL invalid.
  if (values.empty()) return {};

  const std::string sql =
      "UPDATE workflow_runs SET " + assignments + " WHERE id = ?" + std::to_string(values.size() + 1);
  // Prepared and bound by hand because the number of parameters is known only at run time, while
  // execute_on takes its arguments as a fixed list.
  auto stmt = conn->get().prepare(sql);
  if (!stmt) return std::unexpected(database_error(stmt.error()));
  int index = 0;
  // SQLite numbers parameters from 1, hence the increment before use. The order of values is the
  // order in which the placeholders were written.
  for (const auto value : values) {
    if (auto bound = stmt->bind_text(++index, value); !bound) return std::unexpected(database_error(bound.error()));
  }
  // The index now stands one past the last value, which is the number given to the id in the WHERE
  // clause.
  if (auto bound = stmt->bind_text(++index, id); !bound) return std::unexpected(database_error(bound.error()));
  if (auto ran = stmt->run(); !ran) return std::unexpected(database_error(ran.error()));
  return {};
}

// Writes the whole outcome in one statement, so a reader never sees the final status without its
// tokens, error and output. Unlike stamp_workflow_run_completed it sets completed_at on each call,
// so finishing a run twice moves the time.
QueryResult<void> finish_workflow_run(const DbPool& pool, std::string_view status, std::int64_t total_tokens,
                                      std::optional<std::string_view> error,
                                      std::optional<std::string_view> error_activity,
                                      std::optional<std::string_view> output, std::string_view id) {
  return execute(pool,
                 "UPDATE workflow_runs SET status = ?1, total_tokens_used = ?2, error = ?3, error_activity = ?4, "
                 "output = ?5, completed_at = unixepoch() WHERE id = ?6",
                 status, total_tokens, error, error_activity, output, id);
}

// The NULL condition keeps the first completion time: a run already closed by finish_workflow_run
// or cancel_orphaned_runs is left as it is, and repeated calls change nothing.
QueryResult<void> stamp_workflow_run_completed(const DbPool& pool, std::string_view id) {
  return execute(pool, "UPDATE workflow_runs SET completed_at = unixepoch() WHERE id = ?1 AND completed_at IS NULL",
                 id);
}

// Latest start first; the limit and offset are ?2 and ?3 because the workflow id takes ?1.
QueryResult<std::vector<WorkflowRunRow>> list_workflow_runs(const DbPool& pool, std::string_view workflow_id,
                                                            std::int64_t limit, std::int64_t offset) {
  return read_list(
      pool, workflow_sql(kWorkflowRunSelect, "WHERE workflow_id = ?1 ORDER BY started_at DESC LIMIT ?2 OFFSET ?3"),
      workflow_run_from_row, workflow_id, limit, offset);
}

// Uses the same filter as list_workflow_runs, so it gives the total for paging through that list.
QueryResult<std::int64_t> count_workflow_runs(const DbPool& pool, std::string_view workflow_id) {
  return read_one(pool, "SELECT COUNT(*) FROM workflow_runs WHERE workflow_id = ?1", first_column<std::int64_t>,
                  workflow_id);
}

QueryResult<std::optional<WorkflowRunRow>> get_workflow_run(const DbPool& pool, std::string_view id) {
  return read_optional(pool, workflow_sql(kWorkflowRunSelect, "WHERE id = ?1"), workflow_run_from_row, id);
}

// Takes every run marked running, whichever workflow it belongs to, and replaces its error text.
// It therefore belongs before any new run starts; called later, it would also mark live runs as
// cancelled. Returns how many rows changed.
QueryResult<std::uint64_t> cancel_orphaned_runs(const DbPool& pool) {
  auto changed = execute_counted(pool,
                                 "UPDATE workflow_runs SET status = 'cancelled', error = 'server restart', "
                                 "completed_at = unixepoch() WHERE status = 'running'");
  if (!changed) return std::unexpected(changed.error());
  return static_cast<std::uint64_t>(*changed);
}

// Both times come from the caller, not from the database clock, so the row is written once the
// activity is over. The row's id is not supplied and is left to the table.
QueryResult<void> insert_activity_result(const DbPool& pool, std::string_view run_id, std::string_view activity_id,
                                         std::string_view status, std::int64_t tokens_used, std::int64_t attempts,
                                         std::optional<std::string_view> error, std::int64_t started_at,
                                         std::int64_t completed_at) {
  return execute(pool,
                 "INSERT INTO workflow_activity_results (run_id, activity_id, status, tokens_used, attempts, error, "
                 "started_at, completed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                 run_id, activity_id, status, tokens_used, attempts, error, started_at, completed_at);
}

// Oldest start first, so the list follows the course of the run; activities that started in the
// same second have no fixed order among themselves.
QueryResult<std::vector<ActivityResultRow>> list_activity_results(const DbPool& pool, std::string_view run_id) {
  return read_list(pool,
                   "SELECT id, run_id, activity_id, status, tokens_used, attempts, error, started_at, completed_at "
                   "FROM workflow_activity_results WHERE run_id = ?1 ORDER BY started_at ASC",
                   activity_result_from_row, run_id);
}

// An aggregate without GROUP BY returns one row even when nothing matches, so a role without runs
// gives zeros and no error. Role r1 is looked up as "role:r1"; that key is bound once and used by
// both the outer query and the last_error subquery. A run in some other status counts only in the
// total. AVG skips NULL, so durations of 10 and 20 seconds plus one unfinished run average 15. The
// last success is dated by its start, like the last run.
QueryResult<RoleRunStats> workflow_run_stats(const DbPool& pool, std::string_view role_id) {
  return read_one(pool,
                  "SELECT COUNT(*) AS total_runs, "
                  "SUM(CASE WHEN status = 'completed' THEN 1 ELSE 0 END) AS completed, "
                  "SUM(CASE WHEN status = 'failed' THEN 1 ELSE 0 END) AS failed, "
                  "SUM(CASE WHEN status = 'cancelled' THEN 1 ELSE 0 END) AS cancelled, "
                  "SUM(CASE WHEN status = 'running' THEN 1 ELSE 0 END) AS running, "
                  "COALESCE(SUM(total_tokens_used), 0) AS total_tokens, "
                  "AVG(CASE WHEN completed_at IS NOT NULL AND started_at IS NOT NULL THEN completed_at - started_at "
                  "ELSE NULL END) AS avg_duration, "
                  "MAX(started_at) AS last_run_at, "
                  "MAX(CASE WHEN status = 'completed' THEN started_at ELSE NULL END) AS last_success_at, "
                  "(SELECT error FROM workflow_runs WHERE workflow_id = ?1 AND status = 'failed' "
                  "ORDER BY started_at DESC LIMIT 1) AS last_error "
                  "FROM workflow_runs WHERE workflow_id = ?1",
                  role_run_stats_from_row, workflow_role_key(role_id));
}

// Runs that failed without an error text are skipped and do not use up one of the five places.
// last_error in workflow_run_stats has no such filter, so it can be empty while this list is not.
QueryResult<std::vector<RoleRunError>> recent_workflow_errors(const DbPool& pool, std::string_view role_id) {
  constexpr std::int64_t kRecentErrorLimit = 5;
  return read_list(pool,
                   "SELECT id, error, error_activity, started_at FROM workflow_runs "
                   "WHERE workflow_id = ?1 AND status = 'failed' AND error IS NOT NULL "
                   "ORDER BY started_at DESC LIMIT ?2",
                   role_run_error_from_row, workflow_role_key(role_id), kRecentErrorLimit);
}

}  // namespace vexo::db::queries
