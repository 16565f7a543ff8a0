#pragma once
// Bearer-token check of the local API: turns the Authorization header into the verified caller or the
// 401 answer. Pure: the transport hands in the header value, the secret and the clock.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "server/http/middleware/answer.hpp"

namespace vexo::server::middleware {

// The access-token signing secret, as the router hands it to the check.
struct JwtSecret {
  std::string value;
};

// The verified caller handed to the handlers that act for a signed-in user.
struct AuthClaims {
  std::string user_id;  // claim "sub", else "userId" (never empty)
  std::string email;    // claim "email" when it is a string, else empty
  bool operator==(const AuthClaims&) const = default;
};

// Refusal texts (each answered with status 401 and the JSON error body).
inline constexpr std::string_view kMissingAuthorization = "missing authorization header";
inline constexpr std::string_view kBadAuthorizationFormat = "invalid authorization header format";
inline constexpr std::string_view kInvalidToken = "invalid token";

// Checks the value of the request's first Authorization header (nothing when absent) against the secret
// at the clock's wall time: HS256 only, "exp" required with 60 s leeway, no "aud". Never logs.
std::expected<AuthClaims, Answer> require_auth(std::optional<std::string_view> authorization, const JwtSecret& secret,
                                               const common::Clock& clock = common::SystemClock::instance());

}  // namespace vexo::server::middleware
