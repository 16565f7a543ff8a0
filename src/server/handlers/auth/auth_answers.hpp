#pragma once
// Answers shared by the sign-in and first-run routes: the token pair, and the refusal of an account made
// without a signed-in caller after first run.
#include <expected>
#include <string_view>

#include "auth/accounts.hpp"
#include "common/error.hpp"
#include "server/http/middleware/answer.hpp"

namespace vexo::server::handlers::auth {

inline constexpr std::string_view kSignedInUserRequired = "a signed-in user is required";

// 200 with {"token", "refreshToken", "expiresAt"} in that order, or the error's answer.
middleware::Answer token_pair_answer(const std::expected<vexo::auth::AuthTokenResponse, common::AppError>& pair);

// The error's answer, except 403 kSignedInUserRequired for the account rules' AppError::unauthorized().
middleware::Answer account_error_answer(const common::AppError& error);

}  // namespace vexo::server::handlers::auth
