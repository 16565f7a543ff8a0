#pragma once
// Local accounts: registration, the access and refresh tokens handed out at sign-in, and the password
// check of sign-in. The signing secret and the lifetimes come from the configuration's Auth section.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "config/app_config.hpp"
#include "db/pool.hpp"
#include "db/queries/users.hpp"

namespace vexo::auth {

// What a client receives after registering or signing in; expires_at is the access token's exp.
struct AuthTokenResponse {
  std::string token;
  std::string refresh_token;
  std::int64_t expires_at = 0;
  bool operator==(const AuthTokenResponse&) const = default;
};

// An account to create and the rules it is created under.
struct NewAccount {
  std::string_view email;
  std::string_view password;
  std::string_view name;
  std::string_view role = "user";
  // Without a signed-in caller an account may only be made during first run (no account can sign in yet);
  // afterwards the creation is refused with AppError::unauthorized().
  bool first_run_only = false;
  // Refused with "validation error: Admin user already exists" while an admin that can sign in exists.
  bool sole_admin = false;
};

// Registers a user (bcrypt hash, default preferences) and issues its tokens, all in one transaction that
// also checks the account's rules, so two racing first-run registrations give one account and one refusal;
// a failure leaves no account behind. "email already exists" when the address is taken (ASCII case ignored).
std::expected<AuthTokenResponse, common::AppError> create_account(const config::AuthConfig& auth,
                                                                  const db::DbPool& pool, const NewAccount& account);
// create_account of an ordinary user with no further rule.
std::expected<AuthTokenResponse, common::AppError> create_user(const config::AuthConfig& auth, const db::DbPool& pool,
                                                               std::string_view email, std::string_view password,
                                                               std::string_view name);

// True during first run: no account can sign in yet (the password-less local account does not count).
std::expected<bool, common::AppError> is_first_run(const db::DbPool& pool);

// Signs an access token for the user and stores the digest of a new refresh token. Refuses a placeholder
// or short secret with "failed to sign token: ..." before anything is stored.
std::expected<AuthTokenResponse, common::AppError> issue_tokens(const config::AuthConfig& auth, const db::DbPool& pool,
                                                                std::string_view user_id, std::string_view email);
// The same with the issue time given (Unix seconds).
std::expected<AuthTokenResponse, common::AppError> issue_tokens_at(const config::AuthConfig& auth,
                                                                   const db::DbPool& pool, std::string_view user_id,
                                                                   std::string_view email, std::int64_t now);

// The user with that e-mail address when the password matches its stored hash; otherwise "invalid
// credentials" (also for an unknown address, and for an account whose hash is empty or malformed, such as
// the local fallback user's). Every refusal costs one bcrypt check, so the answer's timing does not tell
// which addresses have accounts.
std::expected<db::queries::User, common::AppError> check_credentials(const db::DbPool& pool, std::string_view email,
                                                                     std::string_view password);

// A new refresh token: 32 secure random bytes as 64 lower-case hexadecimal characters.
std::string generate_refresh_token();
// A new id: 16 secure random bytes as 32 lower-case hexadecimal characters.
std::string generate_id();
// SHA-256 of the bytes as 64 lower-case hexadecimal characters (how refresh tokens are stored and found).
std::string hex_digest(std::string_view bytes);

}  // namespace vexo::auth
