#pragma once
// Typed queries on the sessions table: one conversation context per (name, scope, scope_id), its counters,
// its active task and its work tasks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "db/queries/run.hpp"

namespace vexo::db::queries {

// One sessions row in column order; times are Unix seconds, JSON columns are kept as text.
struct Session {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> scope;
  std::optional<std::string> scope_id;
  std::optional<std::string> summary;
  std::optional<std::int64_t> token_count;
  std::optional<std::int64_t> message_count;
  std::optional<std::int64_t> last_compacted_at;
  std::optional<std::string> metadata;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> compaction_count;
  std::optional<std::int64_t> memory_flush_at;
  std::optional<std::int64_t> memory_flush_compaction_count;
  std::optional<std::string> send_policy;
  std::optional<std::string> model_override;
  std::optional<std::string> provider_override;
  std::optional<std::string> auth_profile_override;
  std::optional<std::string> auth_profile_override_source;
  std::optional<std::string> verbose_level;
  std::optional<std::string> custom_label;
  std::optional<std::int64_t> last_embedded_message_id;
  std::optional<std::string> active_task;
  std::optional<std::int64_t> last_summarized_count;
  std::optional<std::string> work_tasks;
  bool operator==(const Session&) const = default;
};

// Maps a row holding the sessions columns, read by name.
QueryResult<Session> session_from_row(const Statement& row);

QueryResult<std::optional<Session>> get_session(const DbPool& pool, std::string_view id);
// Creates the session, or, when (name, scope, scope_id) exists, stamps its updated_at; returns the stored
// row (on the conflict path the existing session with its own id).
QueryResult<Session> upsert_session(const DbPool& pool, std::string_view id, std::string_view name,
                                    std::string_view scope, std::string_view scope_id);
// Most recently updated first; a negative limit means no limit.
QueryResult<std::vector<Session>> list_sessions(const DbPool& pool, std::int64_t limit, std::int64_t offset);
// Every session of the scope, most recently updated first.
QueryResult<std::vector<Session>> list_sessions_in_scope(const DbPool& pool, std::string_view scope);
// The session a run of that name, scope and scope id works in, without creating it.
QueryResult<std::optional<Session>> find_session(const DbPool& pool, std::string_view name, std::string_view scope,
                                                 std::string_view scope_id);
// Clears the conversation state (counters, summary, compaction, active task); keeps settings and messages.
QueryResult<void> reset_session(const DbPool& pool, std::string_view id);
// The active task, "" when none; an unknown id is the error "Query returned no rows".
QueryResult<std::string> get_active_task(const DbPool& pool, std::string_view id);
QueryResult<void> set_active_task(const DbPool& pool, std::string_view id, std::string_view task);
QueryResult<void> clear_active_task(const DbPool& pool, std::string_view id);
// The work tasks text, "" when none; an unknown id is the error "Query returned no rows".
QueryResult<std::string> get_work_tasks(const DbPool& pool, std::string_view id);
// Counts one more stored message (a NULL counter counts as 0) and stamps updated_at; an unknown id changes nothing.
QueryResult<void> increment_message_count(const DbPool& pool, std::string_view id);

}  // namespace vexo::db::queries
