/*
 * Looks up accounts, changes passwords, stores and deletes refresh token digests, and finds or
 * creates the installation's first user. Lookups share one select list and one row mapper, which
 * must agree on column order. Functions ending in _on work on a connection the caller already
 * holds, so they can join its transaction; the others start from the pool. ensure_local_user keeps
 * one connection through its read, insert and second read.
 */
#include "db/queries/users.hpp"

#include "common/random.hpp"
#include "db/queries/row_reader.hpp"

namespace vexo::db::queries {

namespace {

// The order is the contract with users_from_row. The trailing space lets the callers append their
// WHERE directly.
constexpr std::string_view kUserSelect =
    "SELECT id, email, password_hash, name, avatar_url, email_verified, email_verify_token, email_verify_expires, "
    "password_reset_token, password_reset_expires, created_at, updated_at, role FROM users ";

// Reads strictly by position in kUserSelect: role comes last, after the timestamps, although it
// describes the account.
QueryResult<User> users_from_row(const Statement& row) {
  RowReader reader(row);
  User user;
  reader.get_at(0, user.id);
  reader.get_at(1, user.email);
  reader.get_at(2, user.password_hash);
  reader.get_at(3, user.name);
  reader.get_at(4, user.avatar_url);
  reader.get_at(5, user.email_verified);
  reader.get_at(6, user.email_verify_token);
  reader.get_at(7, user.email_verify_expires);
  reader.get_at(8, user.password_reset_token);
  reader.get_at(9, user.password_reset_expires);
  reader.get_at(10, user.created_at);
  reader.get_at(11, user.updated_at);
  reader.get_at(12, user.role);
  return finish_row(reader, std::move(user));
}

}  // namespace

QueryResult<std::optional<User>> get_user_by_id(const DbPool& pool, std::string_view id) {
  return read_optional(pool, std::string(kUserSelect) + "WHERE id = ?1", users_from_row, id);
}

QueryResult<std::optional<User>> get_user_by_email(const DbPool& pool, std::string_view email) {
  return read_optional(pool, std::string(kUserSelect) + "WHERE LOWER(email) = LOWER(?1)", users_from_row, email);
}

// Hash and reset token change in one statement, so a reset token issued before the change cannot
// outlive the old password. An id that matches no account changes nothing.
QueryResult<void> update_password(const DbPool& pool, std::string_view id, std::string_view password_hash) {
  return execute(pool,
                 "UPDATE users SET password_hash = ?2, password_reset_token = NULL, password_reset_expires = NULL, "
                 "updated_at = strftime('%s','now') WHERE id = ?1",
                 id, password_hash);
}

// Counts every row, including the local account that the sign-in counts are meant to leave out.
QueryResult<std::int64_t> count_users(const DbPool& pool) {
  return read_one(pool, "SELECT COUNT(*) FROM users", first_column<std::int64_t>);
}

// Only supplies the connection; the SQL stays in insert_refresh_token_on, so both ways in store
// the same columns.
QueryResult<void> insert_refresh_token(const DbPool& pool, std::string_view id, std::string_view user_id,
                                       std::string_view token_hash, std::int64_t expires_at) {
  auto conn = get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  return insert_refresh_token_on(conn->get(), id, user_id, token_hash, expires_at);
}

QueryResult<void> insert_refresh_token_on(Connection& conn, std::string_view id, std::string_view user_id,
                                          std::string_view token_hash, std::int64_t expires_at) {
  return execute_on(conn, "INSERT INTO refresh_tokens (id, user_id, token_hash, expires_at) VALUES (?1, ?2, ?3, ?4)",
                    id, user_id, token_hash, expires_at);
}

// Reads first, inserts only when no user exists, then reads again. Repeated calls therefore return
// the same id as long as the oldest account stays.
QueryResult<std::string> ensure_local_user(const DbPool& pool) {
  auto conn = get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  // The outer SELECT around the subquery gives one row even on an empty table, holding NULL. That
  // is why the column is read as an optional.
  const std::string first = "SELECT " + std::string(kFirstUserIdSql);
  auto existing = read_optional_on(conn->get(), first, first_column<std::optional<std::string>>);
  if (!existing) return std::unexpected(existing.error());
  // Two levels are checked: whether a row came back, and whether its id is not NULL. The third
  // star in the return reaches the text itself.
  if (existing->has_value() && **existing) return std::move(***existing);
  // The empty password hash is not a bcrypt hash, so no password ever verifies against it. A second caller
  // that found the table empty at the same moment is ignored here and reads the account the first made.
  auto inserted =
      execute_on(conn->get(),
                 "INSERT OR IGNORE INTO users (id, email, password_hash, name, role, created_at, updated_at) "
                 "VALUES (?1, ?2, '', 'Local User', 'admin', strftime('%s','now'), strftime('%s','now'))",
                 common::random::uuid_v4(), kLocalUserEmail);
  if (!inserted) return std::unexpected(inserted.error());
  // The id is read back instead of returning the generated UUID, because an ignored insert leaves
  // that UUID unused.
  auto created = read_one_on(conn->get(), first, first_column<std::optional<std::string>>);
  if (!created) return std::unexpected(created.error());
  // A NULL at this point means the table is still empty after the insert, which is reported as an
  // error rather than as an empty id.
  if (!*created) return std::unexpected(database_error(std::string(kNoRowsMessage)));
  return std::move(**created);
}

// On the caller's connection the count includes that transaction's own uncommitted changes, so it
// can be checked after a change and before the commit.
QueryResult<std::int64_t> count_sign_in_accounts_on(Connection& conn) {
  return read_one_on(conn, "SELECT COUNT(*) FROM users WHERE password_hash <> ''", first_column<std::int64_t>);
}

// Adds the role condition to the filter of count_sign_in_accounts_on, so within one transaction
// state this count is never the larger one.
QueryResult<std::int64_t> count_sign_in_admins_on(Connection& conn) {
  return read_one_on(conn, "SELECT COUNT(*) FROM users WHERE password_hash <> '' AND role = 'admin'",
                     first_column<std::int64_t>);
}

// Selects by user, not by token id, so all sessions kept by these tokens go at once; a user
// without tokens is simply no match.
QueryResult<void> delete_user_refresh_tokens_on(Connection& conn, std::string_view user_id) {
  return execute_on(conn, "DELETE FROM refresh_tokens WHERE user_id = ?1", user_id);
}

}  // namespace vexo::db::queries
