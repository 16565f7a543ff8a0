/*
 * Maps sessions rows to Session structs and runs the reads and writes on that table. Each query
 * borrows a pooled connection for a single statement through the run.hpp helpers, so consecutive
 * calls share no transaction. Each write stamps updated_at, the sort key of both lists, so
 * touching a session moves it towards the front.
 */
#include "db/queries/sessions.hpp"

#include "db/queries/row_reader.hpp"

namespace vexo::db::queries {

// Columns are looked up by name, so SELECT * and RETURNING * work whatever the column order. The
// get calls are not checked one by one; finish_row takes the reader along with the filled struct
// and yields the result.
QueryResult<Session> session_from_row(const Statement& row) {
  RowReader reader(row);
  Session s;
  reader.get("id", s.id);
  reader.get("name", s.name);
  reader.get("scope", s.scope);
  reader.get("scope_id", s.scope_id);
  reader.get("summary", s.summary);
  reader.get("token_count", s.token_count);
  reader.get("message_count", s.message_count);
  reader.get("last_compacted_at", s.last_compacted_at);
  reader.get("metadata", s.metadata);
  reader.get("created_at", s.created_at);
  reader.get("updated_at", s.updated_at);
  reader.get("compaction_count", s.compaction_count);
  reader.get("memory_flush_at", s.memory_flush_at);
  reader.get("memory_flush_compaction_count", s.memory_flush_compaction_count);
  reader.get("send_policy", s.send_policy);
  reader.get("model_override", s.model_override);
  reader.get("provider_override", s.provider_override);
  reader.get("auth_profile_override", s.auth_profile_override);
  reader.get("auth_profile_override_source", s.auth_profile_override_source);
  reader.get("verbose_level", s.verbose_level);
  reader.get("custom_label", s.custom_label);
  reader.get("last_embedded_message_id", s.last_embedded_message_id);
  reader.get("active_task", s.active_task);
  reader.get("last_summarized_count", s.last_summarized_count);
  reader.get("work_tasks", s.work_tasks);
  return finish_row(reader, std::move(s));
}

QueryResult<std::optional<Session>> get_session(const DbPool& pool, std::string_view id) {
  return read_optional(pool, "SELECT * FROM sessions WHERE id = ?1", session_from_row, id);
}

QueryResult<Session> upsert_session(const DbPool& pool, std::string_view id, std::string_view name,
                                    std::string_view scope, std::string_view scope_id) {
  // SQLite applies the write before it yields the RETURNING row, so the single step read_one takes
  // is enough. On a conflict ?1 is dropped: if the stored row has id a, a call with id b and the
  // same name, scope and scope_id returns a, so callers must go on with the returned id.
  return read_one(pool,
                  "INSERT INTO sessions (id, name, scope, scope_id, metadata, created_at, updated_at) "
                  "VALUES (?1, ?2, ?3, ?4, NULL, unixepoch(), unixepoch()) "
                  "ON CONFLICT(name, scope, scope_id) DO UPDATE SET updated_at = unixepoch() RETURNING *",
                  session_from_row, id, name, scope, scope_id);
}

QueryResult<std::vector<Session>> list_sessions_in_scope(const DbPool& pool, std::string_view scope) {
  return read_list(pool, "SELECT * FROM sessions WHERE scope = ?1 ORDER BY updated_at DESC", session_from_row, scope);
}

QueryResult<std::optional<Session>> find_session(const DbPool& pool, std::string_view name, std::string_view scope,
                                                 std::string_view scope_id) {
  return read_optional(pool, "SELECT * FROM sessions WHERE name = ?1 AND scope = ?2 AND scope_id = ?3",
                       session_from_row, name, scope, scope_id);
}

QueryResult<std::vector<Session>> list_sessions(const DbPool& pool, std::int64_t limit, std::int64_t offset) {
  return read_list(pool, "SELECT * FROM sessions ORDER BY updated_at DESC LIMIT ?1 OFFSET ?2", session_from_row, limit,
                   offset);
}

QueryResult<void> reset_session(const DbPool& pool, std::string_view id) {
  // Columns not listed here, such as work_tasks and model_override, keep their values. An unknown
  // id matches no row and still succeeds.
  return execute(pool,
                 "UPDATE sessions SET message_count = 0, token_count = 0, summary = NULL, last_compacted_at = NULL, "
                 "compaction_count = 0, memory_flush_at = NULL, memory_flush_compaction_count = NULL, "
                 "active_task = NULL, updated_at = unixepoch() WHERE id = ?1",
                 id);
}

QueryResult<std::string> get_active_task(const DbPool& pool, std::string_view id) {
  // A NULL task gives one row holding '', an unknown id gives no row; read_one turns just the
  // second into an error.
  return read_one(pool, "SELECT COALESCE(active_task, '') FROM sessions WHERE id = ?1", first_column<std::string>, id);
}

QueryResult<void> set_active_task(const DbPool& pool, std::string_view id, std::string_view task) {
  // Numbers follow the argument order, not the place in the SQL: id is ?1, task is ?2. An empty
  // task reads back like a cleared one.
  return execute(pool, "UPDATE sessions SET active_task = ?2, updated_at = unixepoch() WHERE id = ?1", id, task);
}

QueryResult<void> clear_active_task(const DbPool& pool, std::string_view id) {
  return execute(pool, "UPDATE sessions SET active_task = NULL, updated_at = unixepoch() WHERE id = ?1", id);
}

QueryResult<std::string> get_work_tasks(const DbPool& pool, std::string_view id) {
  return read_one(pool, "SELECT COALESCE(work_tasks, '') FROM sessions WHERE id = ?1", first_column<std::string>, id);
}

QueryResult<void> increment_message_count(const DbPool& pool, std::string_view id) {
  // Adding inside the UPDATE keeps read and write in one statement, so concurrent calls lose no
  // count: 4 becomes 5, NULL becomes 1.
  return execute(pool,
                 "UPDATE sessions SET message_count = COALESCE(message_count, 0) + 1, updated_at = unixepoch() "
                 "WHERE id = ?1",
                 id);
}

}  // namespace vexo::db::queries
