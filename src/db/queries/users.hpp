#pragma once
// Typed queries on the users and refresh_tokens tables: local accounts and the stored digests of refresh
// tokens.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "db/queries/run.hpp"

namespace vexo::db::queries {

// One users row; times are Unix seconds.
struct User {
  std::string id;
  std::string email;
  std::string password_hash;
  std::string name;
  std::optional<std::string> avatar_url;
  std::int64_t email_verified = 0;
  std::optional<std::string> email_verify_token;
  std::optional<std::int64_t> email_verify_expires;
  std::optional<std::string> password_reset_token;
  std::optional<std::int64_t> password_reset_expires;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::string role;
  bool operator==(const User&) const = default;
};

// The fixed address of the single-user fallback account, in a domain that cannot receive mail.
inline constexpr std::string_view kLocalUserEmail = "local-user@vexo.invalid";

// The installation's first user as an SQL subquery: the oldest account (created_at, then insertion order).
// The profile, preferences and permissions of the installation are that account's rows.
inline constexpr std::string_view kFirstUserIdSql = "(SELECT id FROM users ORDER BY created_at, rowid LIMIT 1)";

QueryResult<std::optional<User>> get_user_by_id(const DbPool& pool, std::string_view id);
// Compares with LOWER on both sides, so only ASCII letters match without case.
QueryResult<std::optional<User>> get_user_by_email(const DbPool& pool, std::string_view email);
// Sets the hash, clears the reset token and its expiry, stamps updated_at.
QueryResult<void> update_password(const DbPool& pool, std::string_view id, std::string_view password_hash);
QueryResult<std::int64_t> count_users(const DbPool& pool);
// Stores a refresh token's digest; only the digest is ever stored.
QueryResult<void> insert_refresh_token(const DbPool& pool, std::string_view id, std::string_view user_id,
                                       std::string_view token_hash, std::int64_t expires_at);
// The same on a connection the caller holds (inside the caller's transaction).
QueryResult<void> insert_refresh_token_on(Connection& conn, std::string_view id, std::string_view user_id,
                                          std::string_view token_hash, std::int64_t expires_at);
// The id of the installation's first user (kFirstUserIdSql); on an empty table first creates the local
// admin account (no password: it can never sign in with one) and returns its new UUID.
QueryResult<std::string> ensure_local_user(const DbPool& pool);

// Accounts that can sign in, that is every account but the password-less local one; and those of them
// with the role "admin". On a connection the caller holds (inside its transaction).
QueryResult<std::int64_t> count_sign_in_accounts_on(Connection& conn);
QueryResult<std::int64_t> count_sign_in_admins_on(Connection& conn);

// Deletes every refresh token of the user (after its password changed); on a connection the caller holds.
QueryResult<void> delete_user_refresh_tokens_on(Connection& conn, std::string_view user_id);

}  // namespace vexo::db::queries
