/*
 * Reads and writes the user_profiles table with one fixed statement per operation. The read joins
 * a select list with the first-user subquery and maps the resulting row by position. Each write
 * first runs the same INSERT OR IGNORE through user_profile_ensure_on and then its UPDATE on the
 * same connection, because an UPDATE alone would match nothing for a user without a row. Errors
 * pass back to the caller unchanged at the first step that fails.
 */
#include "db/queries/user_profile.hpp"

#include <utility>

#include "db/queries/row_reader.hpp"
#include "db/queries/users.hpp"

namespace vexo::db::queries {
namespace {

// INSERT OR IGNORE turns a repeat into a no-op: an existing row keeps its contents and both of its
// timestamps. A new row gets only the key and the times, which are equal because SQLite holds the
// current time steady within one statement.
QueryResult<void> user_profile_ensure_on(Connection& conn, std::string_view user_id) {
  return execute_on(conn,
                    "INSERT OR IGNORE INTO user_profiles (user_id, created_at, updated_at) "
                    "VALUES (?1, unixepoch(), unixepoch())",
                    user_id);
}

// Takes a connection, ensures the user's row on it and runs one more statement with the given arguments.
template <class... Args>
QueryResult<void> user_profile_ensure_then(const DbPool& pool, std::string_view user_id, std::string_view sql,
                                           const Args&... args) {
  auto conn = get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  // Stops here on failure, since the statement that follows relies on the row being there.
  if (auto ensured = user_profile_ensure_on(conn->get(), user_id); !ensured) return ensured;
  return execute_on(conn->get(), sql, args...);
}

}  // namespace

// The indexes are tied to the select list in get_user_profile, so a column added there must be
// added here at the same position. The last two fields come after the timestamps, not beside the
// other profile texts.
QueryResult<UserProfile> user_profile_from_row(const Statement& row) {
  RowReader r(row);
  UserProfile p;
  r.get_at(0, p.user_id);
  r.get_at(1, p.display_name);
  r.get_at(2, p.bio);
  r.get_at(3, p.location);
  r.get_at(4, p.timezone);
  r.get_at(5, p.occupation);
  r.get_at(6, p.interests);
  r.get_at(7, p.communication_style);
  r.get_at(8, p.goals);
  r.get_at(9, p.context);
  r.get_at(10, p.onboarding_completed);
  r.get_at(11, p.onboarding_step);
  r.get_at(12, p.created_at);
  r.get_at(13, p.updated_at);
  r.get_at(14, p.tool_permissions);
  r.get_at(15, p.terms_accepted_at);
  return finish_row(r, std::move(p));
}

// With no users the subquery yields NULL, and a comparison with NULL matches no row, so the result
// is absent rather than an error. It is also absent when the first user exists but has no profile
// row yet.
QueryResult<std::optional<UserProfile>> get_user_profile(const DbPool& pool) {
  return read_optional(pool,
                       "SELECT user_id, display_name, bio, location, timezone, occupation, interests, "
                       "communication_style, goals, context, onboarding_completed, onboarding_step, "
                       "created_at, updated_at, tool_permissions, terms_accepted_at "
                       "FROM user_profiles WHERE user_id = " +
                           std::string(kFirstUserIdSql),
                       user_profile_from_row);
}

QueryResult<void> ensure_user_profile(const DbPool& pool, std::string_view user_id) {
  auto conn = get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  return user_profile_ensure_on(conn->get(), user_id);
}

// An update with every field absent still creates the row. Absent means "leave alone", so a column
// cannot be set back to NULL here; a present empty text is written as such.
QueryResult<void> update_user_profile(const DbPool& pool, std::string_view user_id, const UserProfileUpdate& u) {
  auto conn = get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  if (auto ensured = user_profile_ensure_on(conn->get(), user_id); !ensured) return ensured;
  // One statement per field, in this order; the column names are fixed here, never taken from input.
  const std::pair<std::string_view, const std::optional<std::string>*> fields[] = {
      {"UPDATE user_profiles SET display_name = ?1, updated_at = unixepoch() WHERE user_id = ?2", &u.display_name},
      {"UPDATE user_profiles SET bio = ?1, updated_at = unixepoch() WHERE user_id = ?2", &u.bio},
      {"UPDATE user_profiles SET location = ?1, updated_at = unixepoch() WHERE user_id = ?2", &u.location},
      {"UPDATE user_profiles SET timezone = ?1, updated_at = unixepoch() WHERE user_id = ?2", &u.timezone},
      {"UPDATE user_profiles SET occupation = ?1, updated_at = unixepoch() WHERE user_id = ?2", &u.occupation},
      {"UPDATE user_profiles SET interests = ?1, updated_at = unixepoch() WHERE user_id = ?2", &u.interests},
      {"UPDATE user_profiles SET communication_style = ?1, updated_at = unixepoch() WHERE user_id = ?2",
       &u.communication_style},
      {"UPDATE user_profiles SET goals = ?1, updated_at = unixepoch() WHERE user_id = ?2", &u.goals},
      {"UPDATE user_profiles SET context = ?1, updated_at = unixepoch() WHERE user_id = ?2", &u.context},
  };
  // The table holds pointers into u, so no text is copied. With only bio and goals present, two
  // UPDATEs run, bio first.
  for (const auto& [sql, value] : fields) {
    if (!value->has_value()) continue;
    // The first star follows the pointer, the second opens the optional, which the check above has
    // shown to be filled.
    if (auto done = execute_on(conn->get(), sql, **value, user_id); !done) return done;
  }
  return {};
}

QueryResult<void> set_onboarding_completed(const DbPool& pool, std::string_view user_id, bool completed) {
  return user_profile_ensure_then(
      pool, user_id, "UPDATE user_profiles SET onboarding_completed = ?1, updated_at = unixepoch() WHERE user_id = ?2",
      completed, user_id);
}

// The text replaces the whole column and nothing is merged, so a caller changing one permission
// passes the complete object.
QueryResult<void> set_tool_permissions(const DbPool& pool, std::string_view user_id, std::string_view permissions) {
  return user_profile_ensure_then(
      pool, user_id, "UPDATE user_profiles SET tool_permissions = ?1, updated_at = unixepoch() WHERE user_id = ?2",
      permissions, user_id);
}

// user_id is passed twice: once for the ensure step and once as the only bound argument of the
// UPDATE.
QueryResult<void> accept_terms(const DbPool& pool, std::string_view user_id) {
  return user_profile_ensure_then(
      pool, user_id,
      "UPDATE user_profiles SET terms_accepted_at = unixepoch(), updated_at = unixepoch() WHERE user_id = ?1", user_id);
}

}  // namespace vexo::db::queries
