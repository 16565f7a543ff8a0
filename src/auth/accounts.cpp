#include "auth/accounts.hpp"

#include "auth/jwt.hpp"
#include "auth/password.hpp"
#include "common/clock.hpp"
#include "common/digest.hpp"
#include "common/random.hpp"
#include "db/queries/row_reader.hpp"
#include "db/queries/run.hpp"

namespace vexo::auth {

namespace {

// Signs the access token and stores the refresh token's row on the given connection.
std::expected<AuthTokenResponse, common::AppError> accounts_issue_on(const config::AuthConfig& auth,
                                                                     db::Connection& conn, std::string_view user_id,
                                                                     std::string_view email, std::int64_t now) {
  IssuedClaims claims;
  claims.email = std::string(email);
  claims.iat = now;
  claims.exp = now + auth.access_expire;
  claims.user_id = std::string(user_id);
  auto token = sign_token(claims, auth.access_secret);
  if (!token) return std::unexpected(token.error());

  AuthTokenResponse response;
  response.token = std::move(*token);
  response.refresh_token = generate_refresh_token();
  response.expires_at = claims.exp;
  auto stored = db::queries::insert_refresh_token_on(conn, generate_id(), user_id, hex_digest(response.refresh_token),
                                                     now + auth.refresh_token_expire);
  if (!stored) return std::unexpected(stored.error());
  return response;
}

// The account's rules on the caller's connection, in the order a client can act on: sign in first, then
// the one administrator, then the taken address.
std::expected<void, common::AppError> accounts_check_rules(db::Connection& conn, const NewAccount& account) {
  if (account.first_run_only) {
    auto accounts = db::queries::count_sign_in_accounts_on(conn);
    if (!accounts) return std::unexpected(accounts.error());
    if (*accounts > 0) return std::unexpected(common::AppError::unauthorized());
  }
  if (account.sole_admin) {
    auto admins = db::queries::count_sign_in_admins_on(conn);
    if (!admins) return std::unexpected(admins.error());
    if (*admins > 0) return std::unexpected(common::AppError::validation("Admin user already exists"));
  }
  auto taken = db::queries::read_one_on(conn, "SELECT COUNT(*) FROM users WHERE LOWER(email) = LOWER(?1)",
                                        db::queries::first_column<std::int64_t>, account.email);
  if (!taken) return std::unexpected(taken.error());
  if (*taken > 0) return std::unexpected(common::AppError::email_already_exists());
  return {};
}

// A bcrypt hash made once per process, checked in place of a missing or unusable stored hash so that every
// refused sign-in costs the same one bcrypt check.
const std::string& accounts_dummy_hash() {
  static const std::string hash = password::hash("vexo sign-in timing equaliser").value_or(std::string());
  return hash;
}

}  // namespace

std::expected<AuthTokenResponse, common::AppError> create_account(const config::AuthConfig& auth,
                                                                  const db::DbPool& pool, const NewAccount& account) {
  // Checked once before the quarter second of hashing, so a refused request costs no bcrypt, and again
  // inside the transaction, which is what decides.
  {
    auto conn = db::get_conn(pool);
    if (!conn) return std::unexpected(conn.error());
    if (auto allowed = accounts_check_rules(conn->get(), account); !allowed) return std::unexpected(allowed.error());
  }
  auto hashed = password::hash(account.password);
  if (!hashed) return std::unexpected(common::AppError::message("failed to hash password: " + hashed.error()));
  const std::string user_id = generate_id();

  auto conn = db::get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  // One transaction for the rules, the account, its preferences and its first refresh token, so a failure at
  // any step (including a refused signing secret) leaves no account that nobody received tokens for. It takes
  // the write lock at once: a racing creation waits and then sees this account.
  auto transaction = conn->get().transaction(db::TransactionMode::Immediate);
  if (!transaction) return std::unexpected(db::queries::database_error(transaction.error()));
  if (auto allowed = accounts_check_rules(conn->get(), account); !allowed) return std::unexpected(allowed.error());
  auto user =
      db::queries::execute_on(conn->get(),
                              "INSERT INTO users (id, email, password_hash, name, role, created_at, updated_at) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, strftime('%s','now'), strftime('%s','now'))",
                              user_id, account.email, *hashed, account.name, account.role);
  if (!user) return std::unexpected(user.error());
  auto preferences =
      db::queries::execute_on(conn->get(), "INSERT OR IGNORE INTO user_preferences (user_id) VALUES (?1)", user_id);
  if (!preferences) return std::unexpected(preferences.error());
  auto tokens =
      accounts_issue_on(auth, conn->get(), user_id, account.email, common::SystemClock::instance().now_unix_seconds());
  if (!tokens) return std::unexpected(tokens.error());
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(db::queries::database_error(committed.error()));
  }
  return tokens;
}

std::expected<AuthTokenResponse, common::AppError> create_user(const config::AuthConfig& auth, const db::DbPool& pool,
                                                               std::string_view email, std::string_view password,
                                                               std::string_view name) {
  return create_account(auth, pool, NewAccount{.email = email, .password = password, .name = name});
}

std::expected<bool, common::AppError> is_first_run(const db::DbPool& pool) {
  auto conn = db::get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  auto accounts = db::queries::count_sign_in_accounts_on(conn->get());
  if (!accounts) return std::unexpected(accounts.error());
  return *accounts == 0;
}

std::expected<AuthTokenResponse, common::AppError> issue_tokens(const config::AuthConfig& auth, const db::DbPool& pool,
                                                                std::string_view user_id, std::string_view email) {
  return issue_tokens_at(auth, pool, user_id, email, common::SystemClock::instance().now_unix_seconds());
}

std::expected<AuthTokenResponse, common::AppError> issue_tokens_at(const config::AuthConfig& auth,
                                                                   const db::DbPool& pool, std::string_view user_id,
                                                                   std::string_view email, std::int64_t now) {
  auto conn = db::get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  return accounts_issue_on(auth, conn->get(), user_id, email, now);
}

std::expected<db::queries::User, common::AppError> check_credentials(const db::DbPool& pool, std::string_view email,
                                                                     std::string_view password) {
  auto user = db::queries::get_user_by_email(pool, email);
  if (!user) return std::unexpected(user.error());
  if (!user->has_value() || !password::verify_format((*user)->password_hash)) {
    (void)password::verify(password, accounts_dummy_hash());
    return std::unexpected(common::AppError::invalid_credentials());
  }
  if (!password::verify(password, (*user)->password_hash)) {
    return std::unexpected(common::AppError::invalid_credentials());
  }
  return std::move(**user);
}

std::string generate_refresh_token() { return common::random::hex_token(32); }

std::string generate_id() { return common::random::hex_token(16); }

std::string hex_digest(std::string_view bytes) { return common::digest::sha256_hex(bytes); }

}  // namespace vexo::auth
