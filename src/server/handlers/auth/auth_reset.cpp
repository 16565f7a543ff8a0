// Password reset: a one-hour token whose digest alone is stored. No part of the system delivers the token;
// the forgot answer is the same whether or not the address has an account.
#include <nlohmann/json.hpp>

#include "auth/accounts.hpp"
#include "auth/password.hpp"
#include "common/json_record.hpp"
#include "db/queries/row_reader.hpp"
#include "db/queries/users.hpp"
#include "server/handlers/auth/auth.hpp"

namespace vexo::server::handlers::auth {

namespace {

using Json = nlohmann::json;
namespace jr = common::json_record;
namespace q = db::queries;

constexpr std::int64_t kResetLifetimeSeconds = 3600;

struct ForgotBody {
  std::string email;
};

struct ResetBody {
  std::string token;
  std::string password;
};

const jr::Reader<ForgotBody>& reset_forgot_reader() {
  static const auto reader = jr::record<ForgotBody>("ForgotPasswordRequest", {jr::field("email", &ForgotBody::email)});
  return reader;
}

const jr::Reader<ResetBody>& reset_body_reader() {
  static const auto reader = jr::record<ResetBody>(
      "ResetPasswordRequest", {jr::field("token", &ResetBody::token), jr::field("password", &ResetBody::password)});
  return reader;
}

// Stores a new reset token's digest for the account, replacing an earlier one; every failure is dropped.
void reset_start(const AppState& state, std::string_view email) {
  auto user = q::get_user_by_email(state.db, email);
  if (!user || !*user) return;
  const std::string digest = vexo::auth::hex_digest(vexo::auth::generate_refresh_token());
  (void)q::execute(state.db,
                   "UPDATE users SET password_reset_token = ?2, password_reset_expires = strftime('%s','now') + ?3, "
                   "updated_at = strftime('%s','now') WHERE id = ?1",
                   (*user)->id, digest, kResetLifetimeSeconds);
}

std::expected<Json, common::AppError> reset_finish(const AppState& state, const ResetBody& request) {
  const std::string digest = vexo::auth::hex_digest(request.token);
  auto account = q::read_optional(state.db,
                                  "SELECT id FROM users WHERE password_reset_token = ?1 "
                                  "AND password_reset_expires > strftime('%s','now')",
                                  q::first_column<std::string>, digest);
  if (!account) return std::unexpected(account.error());
  if (!*account) return std::unexpected(common::AppError::invalid_token());
  auto hashed = vexo::auth::password::hash(request.password);
  if (!hashed) return std::unexpected(common::AppError::message("failed to hash password: " + hashed.error()));

  auto conn = db::get_conn(state.db);
  if (!conn) return std::unexpected(conn.error());
  auto transaction = conn->get().transaction(db::TransactionMode::Immediate);
  if (!transaction) return std::unexpected(q::database_error(transaction.error()));
  // Conditioned on the digest still being the stored one, so a token works once even when two resets race.
  auto updated = q::execute_on(conn->get(),
                               "UPDATE users SET password_hash = ?2, password_reset_token = NULL, "
                               "password_reset_expires = NULL, updated_at = strftime('%s','now') "
                               "WHERE id = ?1 AND password_reset_token = ?3",
                               **account, *hashed, digest);
  if (!updated) return std::unexpected(updated.error());
  if (conn->get().changes() != 1) return std::unexpected(common::AppError::invalid_token());
  // Whoever knew the old password may hold refresh tokens: the reset signs them all out.
  if (auto revoked = q::delete_user_refresh_tokens_on(conn->get(), **account); !revoked) {
    return std::unexpected(revoked.error());
  }
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(q::database_error(committed.error()));
  }
  return Json{{"message", "Password reset successfully"}};
}

}  // namespace

middleware::Answer forgot_password(const AppState& state, const RequestBody& body) {
  auto value = read_json_body(body);
  if (!value) return value.error();
  auto request = reset_forgot_reader().read(*value);
  if (!request) return body_shape_rejection(request.error());
  reset_start(state, request->email);
  return json_answer(Json{{"message", "If an account exists, reset instructions have been sent"}});
}

middleware::Answer reset_password(const AppState& state, const RequestBody& body) {
  auto value = read_json_body(body);
  if (!value) return value.error();
  auto request = reset_body_reader().read(*value);
  if (!request) return body_shape_rejection(request.error());
  return to_answer(reset_finish(state, *request));
}

}  // namespace vexo::server::handlers::auth
