#include "server/middleware/auth.hpp"

#include <nlohmann/json.hpp>

#include "auth/jwt.hpp"
#include "common/base64.hpp"

namespace vexo::server::middleware {

namespace {

// Header values are visible ASCII and tab; anything else (obs-text, control bytes) is not a usable value.
bool auth_value_is_visible_ascii(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != 0x09 && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

bool auth_is_bearer(std::string_view scheme) {
  constexpr std::string_view kBearer = "bearer";
  if (scheme.size() != kBearer.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = scheme[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kBearer[i]) return false;
  }
  return true;
}

// Tokens meant for another audience are not ours to accept, even when signed with our secret.
bool auth_carries_audience(std::string_view token) {
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  const auto payload = common::base64::decode_url(token.substr(first + 1, second - first - 1));
  if (!payload) return true;
  const auto value = nlohmann::json::parse(*payload, nullptr, false);
  return value.is_discarded() || !value.is_object() || value.contains("aud");
}

std::unexpected<Answer> auth_refuse(std::string_view message) { return std::unexpected(json_error(401, message)); }

}  // namespace

std::expected<AuthClaims, Answer> require_auth(std::optional<std::string_view> authorization, const JwtSecret& secret,
                                               const common::Clock& clock) {
  if (!authorization || !auth_value_is_visible_ascii(*authorization)) return auth_refuse(kMissingAuthorization);
  const auto space = authorization->find(' ');
  if (space == std::string_view::npos || !auth_is_bearer(authorization->substr(0, space))) {
    return auth_refuse(kBadAuthorizationFormat);
  }
  const std::string_view token = authorization->substr(space + 1);
  const auto claims = auth::verify_token_at(token, secret.value, clock.now_unix_seconds());
  // verify_token_at has checked the token's shape, so the payload segment exists.
  if (!claims || auth_carries_audience(token)) return auth_refuse(kInvalidToken);
  return AuthClaims{claims->sub, claims->email};
}

}  // namespace vexo::server::middleware
