/*
 * Runs hand-signed tokens through require_auth and checks what comes back. The tokens are built
 * from raw header and payload JSON with an HMAC call, and their exp values are computed from a
 * manual clock, so expiry cases fall on exact seconds. A table row expects either a set of claims
 * or the message inside a 401 JSON body. A second test covers the case where no secret was
 * configured.
 */
#include "server/http/middleware/auth.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <optional>
#include <string>

#include "common/base64.hpp"

namespace vexo::server::middleware {
namespace {

// The "other secret" row also uses 48 bytes, so it differs from this one in content and not in
// length.
const std::string kSecret(48, 's');

// Builds a token by hand so that tests can make what the signer never produces (other algorithms, "aud",
// missing claims).
std::string forge(const std::string& header, const std::string& payload, const std::string& secret = kSecret,
                  const EVP_MD* md = EVP_sha256()) {
  // The signature covers both encoded parts and the dot between them, so this exact string is
  // hashed and then sent.
  const std::string input = common::base64::encode_url(header) + "." + common::base64::encode_url(payload);
  // EVP_MAX_MD_SIZE fits the largest digest, so one buffer serves SHA-256 (32 bytes) and SHA-512
  // (64 bytes).
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(md, secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(input.data()),
       input.size(), digest, &length);
  // Encodes just the bytes HMAC reported in length; the rest of the buffer is uninitialised.
  return input + "." + common::base64::encode_url(std::string(reinterpret_cast<char*>(digest), length));
}

const std::string kHs256 = R"({"alg":"HS256","typ":"JWT"})";

std::string payload_with_exp(std::int64_t exp, const std::string& rest = R"("sub":"u1","email":"ann@example.com")") {
  return "{" + rest + ",\"exp\":" + std::to_string(exp) + "}";
}

TEST(RequireAuthTest, AnswersEachHeaderWithTheVerifiedCallerOrItsRefusal) {
  const common::ManualClock clock;
  // The clock is const and stands still, so now - 60 is still exactly 60 s old when require_auth
  // reads it.
  const std::int64_t now = clock.now_unix_seconds();
  const std::string valid = forge(kHs256, payload_with_exp(now + 600));

  struct Case {
    const char* name;
    std::optional<std::string> header;
    std::optional<AuthClaims> claims;  // set: accepted with these claims
    std::string_view refusal;          // otherwise: this message
  };
  const AuthClaims ann{"u1", "ann@example.com"};
  // The scheme matches in any case but needs one space straight after it: "Bearer" alone is a
  // format error, while "Bearer " is a well-formed header with an empty token. A second space
  // becomes part of the token and spoils it. A header with control or non-ASCII bytes is answered
  // as if it were absent.
  const Case cases[] = {
      {"bearer capitalised", "Bearer " + valid, ann, {}},
      {"bearer lower case", "bearer " + valid, ann, {}},
      {"bearer upper case", "BEARER " + valid, ann, {}},
      {"no header", std::nullopt, std::nullopt, kMissingAuthorization},
      {"non-ASCII byte", "Bearer \xc3\xa9" + valid, std::nullopt, kMissingAuthorization},
      {"control byte", "Bearer \x01" + valid, std::nullopt, kMissingAuthorization},
      {"scheme alone", "Bearer", std::nullopt, kBadAuthorizationFormat},
      {"token scheme", "Token " + valid, std::nullopt, kBadAuthorizationFormat},
      {"basic scheme", "Basic dXNlcjpwYXNz", std::nullopt, kBadAuthorizationFormat},
      {"tab instead of space", "Bearer\t" + valid, std::nullopt, kBadAuthorizationFormat},
      {"leading space", " Bearer " + valid, std::nullopt, kBadAuthorizationFormat},
      {"empty token", "Bearer ", std::nullopt, kInvalidToken},
      {"two spaces", "Bearer  " + valid, std::nullopt, kInvalidToken},
      {"trailing garbage", "Bearer " + valid + " x", std::nullopt, kInvalidToken},
      {"malformed token", "Bearer not.a-token", std::nullopt, kInvalidToken},
      {"other secret", "Bearer " + forge(kHs256, payload_with_exp(now + 600), std::string(48, 'x')), std::nullopt,
       kInvalidToken},
      {"HS512", "Bearer " + forge(R"({"alg":"HS512"})", payload_with_exp(now + 600), kSecret, EVP_sha512()),
       std::nullopt, kInvalidToken},
      {"alg none",
       "Bearer " + common::base64::encode_url(R"({"alg":"none"})") + "." +
           common::base64::encode_url(payload_with_exp(now + 600)) + ".",
       std::nullopt, kInvalidToken},
      {"aud string", "Bearer " + forge(kHs256, payload_with_exp(now + 600, R"("sub":"u1","aud":"other")")),
       std::nullopt, kInvalidToken},
      {"aud list", "Bearer " + forge(kHs256, payload_with_exp(now + 600, R"("sub":"u1","aud":["a","b"])")),
       std::nullopt, kInvalidToken},
      {"expired 60 s ago is within leeway", "Bearer " + forge(kHs256, payload_with_exp(now - 60)), ann, {}},
      {"expired 61 s ago", "Bearer " + forge(kHs256, payload_with_exp(now - 61)), std::nullopt, kInvalidToken},
      {"no exp", "Bearer " + forge(kHs256, R"({"sub":"u1"})"), std::nullopt, kInvalidToken},
      {"empty sub falls back to userId",
       "Bearer " + forge(kHs256, payload_with_exp(now + 600, R"("sub":"","userId":"u2")")),
       AuthClaims{"u2", ""},
       {}},
      {"no subject", "Bearer " + forge(kHs256, payload_with_exp(now + 600, R"("email":"ann@example.com")")),
       std::nullopt, kInvalidToken},
      {"email not a string",
       "Bearer " + forge(kHs256, payload_with_exp(now + 600, R"("sub":"u3","email":7)")),
       AuthClaims{"u3", ""},
       {}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The optional is spelled out because a bare string and nullopt have no common type for the
    // conditional.
    const auto result =
        require_auth(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt, JwtSecret{kSecret}, clock);
    if (c.claims) {
      // ASSERT rather than EXPECT, because the next line dereferences the result.
      ASSERT_TRUE(result.has_value()) << result.error().body;
      EXPECT_EQ(*result, *c.claims);
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().status, 401);
    EXPECT_EQ(result.error().content_type, "application/json");
    // The message is spliced in without escaping, so the expected texts must not contain quotes or
    // backslashes.
    EXPECT_EQ(result.error().body, "{\"error\":\"" + std::string(c.refusal) + "\"}");
  }
}

TEST(RequireAuthTest, WithoutASecretNoTokenIsAccepted) {
  const common::ManualClock clock;
  // Even a token "signed" with the empty secret must not pass when the secret never reached the check.
  const std::string token = forge(kHs256, payload_with_exp(clock.now_unix_seconds() + 600), "");
  // The token has a subject and 600 s left to live, so the default JwtSecret is the one thing that
  // can cause the refusal.
  const auto result = require_auth("Bearer " + token, JwtSecret{}, clock);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().body, R"({"error":"invalid token"})");
}

}  // namespace
}  // namespace vexo::server::middleware
