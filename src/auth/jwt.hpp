#pragma once
// Access tokens: compact JSON Web Tokens signed with HMAC-SHA-256 (HS256 only).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vexo::auth {

// What a verified token says about its holder.
struct Claims {
  std::string sub;
  std::string email;
  std::string name;
  std::string iss;
  std::int64_t exp = 0;
  std::int64_t iat = 0;
};

// The claims an issued token carries: exactly email, exp, iat and userId.
struct IssuedClaims {
  std::string email;
  std::int64_t exp = 0;
  std::int64_t iat = 0;
  std::string user_id;
};

// Shorter secrets are refused: an HS256 key should carry at least as many bytes as the digest.
inline constexpr std::size_t kMinSecretBytes = 32;

// True when the secret may sign and verify tokens: never the configuration's built-in placeholder, never short.
bool secret_is_usable(std::string_view secret);

// Signs the claims with the secret's UTF-8 bytes as key. Fails with "failed to sign token: ..." (plain message).
std::expected<std::string, common::AppError> sign_token(const IssuedClaims& claims, std::string_view secret);

// Verifies an HS256 token: signature, exp present and not more than 60 s in the past (relative to now_unix),
// no "aud" claim (tokens for other audiences are refused). Any failure is the "invalid or expired token" error.
std::expected<Claims, common::AppError> verify_token_at(std::string_view token, std::string_view secret,
                                                        std::int64_t now_unix);
std::expected<Claims, common::AppError> verify_token(std::string_view token, std::string_view secret);

}  // namespace vexo::auth
