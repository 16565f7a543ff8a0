/*
 * Checks the signing and verifying of access tokens without a database or a clock. Tokens come
 * from sign_token or, where it can't produce the needed shape, from forge, and are verified at a
 * fixed time against a shared secret.
 */
#include "auth/jwt.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common/base64.hpp"
#include "config/app_config.hpp"

namespace vexo::auth {
namespace {

const std::string kSecret(64, 'a');
// Equals the exp used in most hand-written payloads, so an offset added to it is the number of
// seconds past expiry.
constexpr std::int64_t kNow = 1'800'000'000;

// Builds a token by hand so tests can forge what the signer never produces.
std::string forge(const std::string& header, const std::string& payload, const std::string& secret,
                  const EVP_MD* md = EVP_sha256()) {
  // Header and payload are encoded as given, without any check, which allows payloads that are not
  // objects or lack claims while the signature still fits.
  const std::string input = common::base64::encode_url(header) + "." + common::base64::encode_url(payload);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(md, secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(input.data()),
       input.size(), digest, &length);
  return input + "." + common::base64::encode_url(std::string(reinterpret_cast<char*>(digest), length));
}

TEST(JwtTest, SignsExactlyTheDocumentedHeaderAndClaims) {
  const auto token = sign_token({"Ann@Example.com", kNow + 100, kNow, "abc123"}, kSecret).value();
  const auto first = token.find('.');
  const auto second = token.find('.', first + 1);
  // Comparing the decoded text instead of parsed JSON also pins key order and spacing. The subject
  // travels as "userId" and comes back as sub.
  EXPECT_EQ(common::base64::decode_url(token.substr(0, first)).value(), R"({"typ":"JWT","alg":"HS256"})");
  EXPECT_EQ(common::base64::decode_url(token.substr(first + 1, second - first - 1)).value(),
            R"({"email":"Ann@Example.com","exp":1800000100,"iat":1800000000,"userId":"abc123"})");
  const auto claims = verify_token_at(token, kSecret, kNow).value();
  EXPECT_EQ(claims.sub, "abc123");
  EXPECT_EQ(claims.email, "Ann@Example.com");
  EXPECT_EQ(claims.exp, kNow + 100);
  EXPECT_EQ(claims.iat, kNow);
  // Name and issuer are not among the signed claims, so they read back empty.
  EXPECT_TRUE(claims.name.empty());
  EXPECT_TRUE(claims.iss.empty());
}

TEST(JwtTest, RefusesWhatItMustRefuse) {
  const std::string hs256 = R"({"typ":"JWT","alg":"HS256"})";
  // Verifies with kSecret at kNow, as the leeway test shows, so each case below is refused for the
  // one thing it changes.
  const std::string good_payload = R"({"userId":"u","exp":1800000000})";
  const struct {
    const char* name;
    std::string token;
    std::int64_t now;
  } cases[] = {
      {"expired 61 s ago", forge(hs256, good_payload, kSecret), kNow + 61},
      {"wrong secret", forge(hs256, good_payload, std::string(64, 'b')), kNow},
      {"HS512", forge(R"({"typ":"JWT","alg":"HS512"})", good_payload, kSecret, EVP_sha512()), kNow},
      {"alg none",
       common::base64::encode_url(R"({"alg":"none"})") + "." + common::base64::encode_url(good_payload) + ".", kNow},
      {"no exp", forge(hs256, R"({"userId":"u"})", kSecret), kNow},
      {"exp not a number", forge(hs256, R"({"userId":"u","exp":"1800000000"})", kSecret), kNow},
      {"no subject", forge(hs256, R"({"sub":"","userId":"","exp":1800000000})", kSecret), kNow},
      {"payload not an object", forge(hs256, "[1]", kSecret), kNow},
      {"another audience", forge(hs256, R"({"userId":"u","exp":1800000000,"aud":"other"})", kSecret), kNow},
      {"two parts", "a.b", kNow},
      {"four parts", forge(hs256, good_payload, kSecret) + ".x", kNow},
  };
  for (const auto& c : cases) {
    const auto result = verify_token_at(c.token, kSecret, c.now);
    ASSERT_FALSE(result) << c.name;
    // Every refusal gives the same message, whatever the cause, so callers can't tell an expired
    // token from a badly signed one.
    EXPECT_EQ(result.error().message(), "invalid or expired token") << c.name;
  }
}

TEST(JwtTest, LeewayAndSubjectFallback) {
  const std::string hs256 = R"({"typ":"JWT","alg":"HS256"})";
  // 30 seconds past exp is still within the leeway; the table above has 61 seconds refused.
  EXPECT_TRUE(verify_token_at(forge(hs256, R"({"userId":"u","exp":1800000000})", kSecret), kSecret, kNow + 30));
  const auto claims =
      verify_token_at(
          forge(hs256, R"({"sub":"","userId":"u7","name":"N","iss":"I","exp":1800000000.9,"iat":"x"})", kSecret),
          kSecret, kNow)
          .value();
  // An empty sub counts as missing, and userId takes its place.
  EXPECT_EQ(claims.sub, "u7");
  EXPECT_EQ(claims.name, "N");
  EXPECT_EQ(claims.iss, "I");
  EXPECT_EQ(claims.exp, kNow);  // fractions go toward zero
  EXPECT_EQ(claims.iat, 0);     // not a number
}

TEST(JwtTest, WeakOrPlaceholderSecretsNeitherSignNorVerify) {
  const std::string hs256 = R"({"typ":"JWT","alg":"HS256"})";
  // The same three kinds of secret are refused in both directions: the placeholder, 31 bytes and
  // empty.
  for (const std::string& secret :
       {std::string(config::kAccessSecretPlaceholder), std::string(31, 'x'), std::string()}) {
    const auto signed_token = sign_token({"e", kNow + 1, kNow, "u"}, secret);
    ASSERT_FALSE(signed_token);
    EXPECT_TRUE(signed_token.error().message().starts_with("failed to sign token: "));
    // The token is signed with the very secret it is verified with, so the signature fits and the
    // refusal is due to the secret itself.
    EXPECT_FALSE(verify_token_at(forge(hs256, R"({"userId":"u","exp":1800000000})", secret), secret, kNow));
  }
}

}  // namespace
}  // namespace vexo::auth
