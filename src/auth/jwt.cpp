/*
 * Makes and checks HS256 tokens of the form header.payload.signature, each part base64url text.
 * sign_token serialises the claims and appends an HMAC over the first two parts; verify_token_at
 * splits the text, checks the algorithm and the HMAC, and only then decodes the payload and reads
 * its claims. Both refuse an unusable secret before doing anything else. Each failed check gives
 * the same invalid_token error, so the caller cannot tell which one refused the token.
 */
#include "auth/jwt.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "common/base64.hpp"
#include "common/clock.hpp"
#include "config/app_config.hpp"

namespace vexo::auth {

namespace {

constexpr std::int64_t kLeewaySeconds = 60;

// Returns the raw digest, 32 bytes for SHA-256, not hex; it can contain zero bytes, so the string
// is built with an explicit length.
std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), digest, &length);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::optional<nlohmann::json> jwt_decode_object(std::string_view part) {
  auto bytes = common::base64::decode_url(part);
  if (!bytes) return std::nullopt;
  auto value = nlohmann::json::parse(*bytes, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// A numeric claim as whole seconds: toward zero, saturating at the 64-bit bounds; not a number gives 0.
std::int64_t jwt_seconds(const nlohmann::json& payload, const char* key) {
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_number()) return 0;
  // nlohmann stores a parsed non-negative integer as unsigned, so only negative integers return
  // here. An ordinary 1700000000 takes the double path below, which is exact up to 2^53.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  const double value = it->get<double>();
  if (std::isnan(value)) return 0;
  // As a double this literal is 2^63, the first value the cast could not hold; casting it would be
  // undefined behaviour, so it saturates here.
  if (value >= 9.223372036854775807e18) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9.223372036854775808e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::string jwt_string(const nlohmann::json& payload, const char* key) {
  const auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool secret_is_usable(std::string_view secret) {
  return secret.size() >= kMinSecretBytes && secret != config::kAccessSecretPlaceholder;
}

std::expected<std::string, common::AppError> sign_token(const IssuedClaims& claims, std::string_view secret) {
  if (!secret_is_usable(secret)) {
    return std::unexpected(
        common::AppError::message("failed to sign token: the signing secret is missing or too weak"));
  }
  // nlohmann::ordered_json keeps the header's declared order; the payload's keys happen to be sorted already.
  nlohmann::ordered_json header;
  header["typ"] = "JWT";
  header["alg"] = "HS256";
  nlohmann::ordered_json payload;
  payload["email"] = claims.email;
  payload["exp"] = claims.exp;
  payload["iat"] = claims.iat;
  payload["userId"] = claims.user_id;
  // The signature covers the encoded text, not the JSON. Invalid UTF-8 in a claim becomes
  // replacement characters instead of making dump throw.
  const std::string signing_input =
      common::base64::encode_url(header.dump()) + "." +
      common::base64::encode_url(payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  return signing_input + "." + common::base64::encode_url(hmac_sha256(secret, signing_input));
}

std::expected<Claims, common::AppError> verify_token_at(std::string_view token, std::string_view secret,
                                                        std::int64_t now_unix) {
  const auto invalid = std::unexpected(common::AppError::invalid_token());
  if (!secret_is_usable(secret)) return invalid;
  const auto first = token.find('.');
  // A missing first dot carries npos over, so one test refuses both zero dots and one, and the
  // last find refuses a third: "a.b.c" passes, "a.b" and "a.b.c.d" do not.
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return invalid;

  const auto header = jwt_decode_object(token.substr(0, first));
  if (!header) return invalid;
  const auto alg = header->find("alg");
  // The algorithm is fixed here, so a header naming another one, such as "none", cannot choose how
  // the token is checked.
  if (alg == header->end() || !alg->is_string() || alg->get<std::string>() != "HS256") return invalid;

  const auto signature = common::base64::decode_url(token.substr(second + 1));
  // Computed over the header and payload exactly as received, dot included; re-encoding the parsed
  // JSON could change key order or spacing and break the match.
  const auto expected = hmac_sha256(secret, token.substr(0, second));
  // The sizes must match first because CRYPTO_memcmp reads expected.size() bytes from both sides.
  // Its running time does not depend on where the bytes differ.
  if (!signature || signature->size() != expected.size() ||
      CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0) {
    return invalid;
  }

  const auto payload = jwt_decode_object(token.substr(first + 1, second - first - 1));
  if (!payload) return invalid;
  // A token meant for another audience is not ours to accept, even when signed with our secret.
  if (payload->contains("aud")) return invalid;
  const auto exp = payload->find("exp");
  // Required explicitly, since jwt_seconds would turn a missing exp into 0 instead of reporting
  // it.
  if (exp == payload->end() || !exp->is_number()) return invalid;

  Claims claims;
  claims.exp = jwt_seconds(*payload, "exp");
  claims.iat = jwt_seconds(*payload, "iat");
  // With exp 1000 the token is accepted up to now_unix 1060 and refused from 1061.
  if (claims.exp < now_unix - kLeewaySeconds) return invalid;
  claims.sub = jwt_string(*payload, "sub");
  // sign_token writes userId and no sub, so the tokens made here get their subject through this
  // fallback.
  if (claims.sub.empty()) claims.sub = jwt_string(*payload, "userId");
  if (claims.sub.empty()) return invalid;
  claims.email = jwt_string(*payload, "email");
  claims.name = jwt_string(*payload, "name");
  claims.iss = jwt_string(*payload, "iss");
  return claims;
}

std::expected<Claims, common::AppError> verify_token(std::string_view token, std::string_view secret) {
  return verify_token_at(token, secret, common::SystemClock::instance().now_unix_seconds());
}

}  // namespace vexo::auth
