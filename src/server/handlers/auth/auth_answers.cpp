/*
 * Turns the outcome of an account operation into an HTTP answer: a JSON token pair, or an error
 * status.
 */
#include "server/handlers/auth/auth_answers.hpp"

#include <nlohmann/json.hpp>

#include "server/handlers/common/request.hpp"

namespace vexo::server::handlers::auth {

middleware::Answer token_pair_answer(const std::expected<vexo::auth::AuthTokenResponse, common::AppError>& pair) {
  if (!pair) return error_answer(pair.error());
  // ordered_json keeps the keys as written; plain nlohmann::json would sort them and put expiresAt
  // first.
  const nlohmann::ordered_json body{
      {"token", pair->token}, {"refreshToken", pair->refresh_token}, {"expiresAt", pair->expires_at}};
  return middleware::Answer{200, "application/json", {}, body.dump()};
}

middleware::Answer account_error_answer(const common::AppError& error) {
  if (error.kind() == common::AppError::Kind::Unauthorized) return middleware::json_error(403, kSignedInUserRequired);
  return error_answer(error);
}

}  // namespace vexo::server::handlers::auth
