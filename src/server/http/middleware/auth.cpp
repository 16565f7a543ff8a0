/*
 * Turns an Authorization header value into verified claims or a 401 answer by a chain of checks.
 * The value must be present and printable, then split at its first space into scheme and token,
 * and the token must verify. The first check that fails picks the message.
 */
#include "server/http/middleware/auth.hpp"

#include "auth/jwt.hpp"

namespace vexo::server::middleware {

namespace {

// Header values are visible ASCII and tab; anything else (obs-text, control bytes) is not a usable value.
bool auth_value_is_visible_ascii(std::string_view value) {
  for (const char c : value) {
    // Where char is signed, a byte such as 0xE9 would be negative; the cast makes it 233, which is
    // above 0x7E and refused.
    const auto byte = static_cast<unsigned char>(c);
    if (byte != 0x09 && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

std::unexpected<Answer> auth_refuse(std::string_view message) { return std::unexpected(json_error(401, message)); }

}  // namespace

std::expected<AuthClaims, Answer> require_auth(std::optional<std::string_view> authorization, const JwtSecret& secret,
                                               const common::Clock& clock) {
  if (!authorization || !auth_value_is_visible_ascii(*authorization)) return auth_refuse(kMissingAuthorization);
  const auto space = authorization->find(' ');
  if (space == std::string_view::npos || !header_name_equals(authorization->substr(0, space), "bearer")) {
    return auth_refuse(kBadAuthorizationFormat);
  }
  const std::string_view token = authorization->substr(space + 1);
  const auto claims = auth::verify_token_at(token, secret.value, clock.now_unix_seconds());
  if (!claims) return auth_refuse(kInvalidToken);
  return AuthClaims{claims->sub, claims->email};
}

}  // namespace vexo::server::middleware
