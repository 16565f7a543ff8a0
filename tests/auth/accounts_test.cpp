/*
 * Exercises account creation, password checks and token issuing against a migrated database,
 * together with verification of the resulting tokens. The fixture supplies one user, u1, and a
 * config with an acceptable secret. Tests that depend on time pass a fixed instant to the _at
 * variants, while the registration test goes through the real clock. Database rows are read back
 * as text to prove what was stored, or that nothing was.
 */
#include "auth/accounts.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <set>
#include <string>

#include "auth/jwt.hpp"
#include "auth/password.hpp"
#include "common/base64.hpp"
#include "support/migrated_db.hpp"

namespace vexo::auth {
namespace {

// Seconds since the Unix epoch. With access_expire added, a token issued at this instant expires
// at 1831536000.
constexpr std::int64_t kIssuedAt = 1'800'000'000;

config::AuthConfig accounts_auth() {
  config::AuthConfig auth;
  auth.access_secret = std::string(64, 'f');
  // Both lifetimes are in seconds: 365 days for the access token and 7 days for the refresh token.
  auth.access_expire = 31536000;
  auth.refresh_token_expire = 7 * 86400;
  return auth;
}

std::int64_t accounts_unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string accounts_hmac_token(const std::string& header, const std::string& payload, const std::string& secret,
                                const EVP_MD* md) {
  // The signature covers the two encoded parts joined by a dot, not the raw JSON, so they are
  // encoded before the HMAC is computed.
  const std::string input = common::base64::encode_url(header) + "." + common::base64::encode_url(payload);
  // Sized for the largest digest, since md may be SHA-256 (32 bytes) or SHA-512 (64 bytes); length
  // then tells how much of it to encode.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(md, secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(input.data()),
       input.size(), digest, &length);
  return input + "." + common::base64::encode_url(std::string(reinterpret_cast<char*>(digest), length));
}

// An empty string passes as well, so callers check the length separately.
bool accounts_lower_hex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    // batch answers with an empty string on success. The hash 'h' is only a filler; the
    // credentials test replaces it before checking a password.
    ASSERT_EQ(db_.batch("INSERT INTO users (id, email, password_hash) VALUES ('u1', 'ann@example.com', 'h')"), "");
  }
  // Finds the row by the digest of the token and joins owner, expiry and id length, for example
  // "u1 1800604800 32" for a token issued at kIssuedAt.
  std::string refresh_row(const std::string& refresh_token) {
    return db_.value(
        "SELECT user_id || ' ' || expires_at || ' ' || length(id) FROM refresh_tokens WHERE token_hash = '" +
        hex_digest(refresh_token) + "'");
  }
  test::MigratedDb db_;
  config::AuthConfig auth_ = accounts_auth();
};

TEST_F(AccountsTest, RegisteredUserGetsTokensThatVerifyAndARefreshRowFoundByDigest) {
  const auto created = create_user(auth_, db_.pool(), "Bob@Example.com", "correct horse", "Bob");
  ASSERT_TRUE(created) << created.error().message();

  const auto user = db::queries::get_user_by_email(db_.pool(), "bob@example.com")->value();
  EXPECT_EQ(user.email, "Bob@Example.com");
  EXPECT_EQ(user.name, "Bob");
  EXPECT_EQ(user.role, "user");
  EXPECT_EQ(user.id.size(), 32u);
  EXPECT_TRUE(accounts_lower_hex(user.id));
  EXPECT_TRUE(password::verify("correct horse", user.password_hash));
  // Registration must also create the preferences row, filled with defaults.
  EXPECT_EQ(db_.value("SELECT timezone || ' ' || language || ' ' || theme || ' ' || email_notifications FROM "
                      "user_preferences WHERE user_id = '" +
                      user.id + "'"),
            "UTC en system 1");

  const auto claims = verify_token(created->token, auth_.access_secret);
  ASSERT_TRUE(claims) << claims.error().message();
  EXPECT_EQ(claims->sub, user.id);
  EXPECT_EQ(claims->email, "Bob@Example.com");
  EXPECT_EQ(claims->exp, created->expires_at);
  // Measured against the token's own iat, so the check doesn't depend on when the test runs; only
  // the next line compares with the clock and allows 5 seconds.
  EXPECT_EQ(claims->exp, claims->iat + auth_.access_expire);
  EXPECT_NEAR(static_cast<double>(claims->iat), static_cast<double>(accounts_unix_now()), 5.0);

  EXPECT_EQ(created->refresh_token.size(), 64u);
  EXPECT_TRUE(accounts_lower_hex(created->refresh_token));
  // The refresh expiry is counted from the same iat as the access token, so both lifetimes start
  // at one instant.
  EXPECT_EQ(refresh_row(created->refresh_token),
            user.id + " " + std::to_string(claims->iat + auth_.refresh_token_expire) + " 32");
  // Only the digest is stored.
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM refresh_tokens WHERE token_hash = '" + created->refresh_token + "'"), "0");

  // Signing in again: the password checks out and new tokens verify.
  const auto signed_in = check_credentials(db_.pool(), "BOB@example.com", "correct horse");
  ASSERT_TRUE(signed_in) << signed_in.error().message();
  const auto again = issue_tokens(auth_, db_.pool(), signed_in->id, signed_in->email);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(verify_token(again->token, auth_.access_secret).value().sub, user.id);
  // One row from registration and one from the new sign-in: issuing tokens adds a row and leaves
  // the earlier one in place.
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM refresh_tokens WHERE user_id = '" + user.id + "'"), "2");
}

TEST_F(AccountsTest, AnAddressDifferingOnlyInAsciiCaseIsTaken) {
  const auto taken = create_user(auth_, db_.pool(), "ANN@example.COM", "pw", "Ann again");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), common::AppError::email_already_exists());
  // The single address in its original spelling shows that the refused registration neither added
  // a row nor changed the existing one.
  EXPECT_EQ(db_.value("SELECT group_concat(email) FROM users"), "ann@example.com");
}

TEST_F(AccountsTest, ARefusedSecretLeavesNoAccountAndNoToken) {
  // The built-in placeholder, a secret of 31 bytes and an empty one are all refused.
  const std::string secrets[] = {std::string(config::kAccessSecretPlaceholder), std::string(31, 'x'), ""};
  for (const auto& secret : secrets) {
    SCOPED_TRACE("secret of " + std::to_string(secret.size()) + " bytes");
    auto weak = auth_;
    weak.access_secret = secret;
    // u1 exists, so the refresh row could be stored; the refusal comes from signing.
    const auto issued = issue_tokens_at(weak, db_.pool(), "u1", "ann@example.com", kIssuedAt);
    ASSERT_FALSE(issued);
    EXPECT_EQ(issued.error().kind(), common::AppError::Kind::Message);
    EXPECT_TRUE(issued.error().message().starts_with("failed to sign token: ")) << issued.error().message();
  }
  auto weak = auth_;
  weak.access_secret = std::string(config::kAccessSecretPlaceholder);
  // A failed signature must undo or prevent the whole registration. Only the fixture's user
  // remains, with no preferences and no refresh row, so the address can still be registered later.
  const auto created = create_user(weak, db_.pool(), "new@example.com", "pw", "New");
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().message().starts_with("failed to sign token: "));
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM users"), "1");
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM user_preferences"), "0");
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM refresh_tokens"), "0");
}

TEST_F(AccountsTest, TokensOfOneSecondMatchButRefreshTokensDiffer) {
  const auto first = issue_tokens_at(auth_, db_.pool(), "u1", "ann@example.com", kIssuedAt).value();
  const auto second = issue_tokens_at(auth_, db_.pool(), "u1", "ann@example.com", kIssuedAt).value();
  // Access tokens are deterministic: the same claims, second and secret give the same text.
  // Refresh tokens are random, so each call stores a row of its own.
  EXPECT_EQ(first.token, second.token);
  EXPECT_EQ(first.expires_at, kIssuedAt + auth_.access_expire);
  EXPECT_NE(first.refresh_token, second.refresh_token);
  EXPECT_EQ(refresh_row(first.refresh_token), "u1 " + std::to_string(kIssuedAt + auth_.refresh_token_expire) + " 32");
  EXPECT_EQ(refresh_row(second.refresh_token), "u1 " + std::to_string(kIssuedAt + auth_.refresh_token_expire) + " 32");

  // A user that does not exist gets no token: the refresh row cannot be stored.
  const auto orphan = issue_tokens_at(auth_, db_.pool(), "ghost", "g@example.com", kIssuedAt);
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().message(), "database error: FOREIGN KEY constraint failed");
}

TEST_F(AccountsTest, VerificationRefusesForgedExpiredAndForeignAlgorithmTokens) {
  const auto issued = issue_tokens_at(auth_, db_.pool(), "u1", "ann@example.com", kIssuedAt).value();
  const std::string& secret = auth_.access_secret;
  // Not expired and complete, so the cases built on it can only be refused for their signature or
  // algorithm.
  const std::string payload = R"({"email":"ann@example.com","exp":)" + std::to_string(kIssuedAt + 100) + R"(,"iat":)" +
                              std::to_string(kIssuedAt) + R"(,"userId":"u1"})";
  const std::string hs256 = R"({"typ":"JWT","alg":"HS256"})";
  // The last dot starts the signature and the first ends the header. The tampered token keeps both
  // of those parts and swaps only the payload between them, so the old signature no longer fits.
  const auto dot = issued.token.rfind('.');
  const auto first_dot = issued.token.find('.');
  const std::string tampered =
      issued.token.substr(0, first_dot) + "." +
      common::base64::encode_url(R"({"email":"ann@example.com","exp":9999999999,"userId":"admin"})") +
      issued.token.substr(dot);

  struct Case {
    const char* name;
    std::string token;
    std::int64_t now;
    bool accepted;
  };
  // Expiry has some leeway: 30 seconds late is accepted, 61 seconds late is not.
  const Case cases[] = {
      {"as issued", issued.token, kIssuedAt, true},
      {"expired 30 s ago", issued.token, kIssuedAt + auth_.access_expire + 30, true},
      {"expired 61 s ago", issued.token, kIssuedAt + auth_.access_expire + 61, false},
      {"signed with another secret", accounts_hmac_token(hs256, payload, std::string(64, 'e'), EVP_sha256()), kIssuedAt,
       false},
      {"payload changed after signing", tampered, kIssuedAt, false},
      {"alg none",
       common::base64::encode_url(R"({"typ":"JWT","alg":"none"})") + "." + common::base64::encode_url(payload) + ".",
       kIssuedAt, false},
      {"HS512 with the right secret",
       accounts_hmac_token(R"({"typ":"JWT","alg":"HS512"})", payload, secret, EVP_sha512()), kIssuedAt, false},
  };
  for (const auto& c : cases) {
    const auto claims = verify_token_at(c.token, secret, c.now);
    EXPECT_EQ(claims.has_value(), c.accepted) << c.name;
    // The error is read only when there is one; a token accepted by mistake is already reported by
    // the line above.
    if (!c.accepted && !claims) {
      EXPECT_EQ(claims.error(), common::AppError::invalid_token()) << c.name;
    }
  }
}

TEST_F(AccountsTest, CredentialsCheckNeverAcceptsAnEmptyOrMalformedHash) {
  const auto hashed = password::hash("secret pw", 4).value();
  // Adds the two hashes that can't match a password: an empty one for u2, and for u3 one that
  // starts like a bcrypt hash but is far too short.
  ASSERT_EQ(db_.batch("UPDATE users SET password_hash = '" + hashed +
                      "' WHERE id = 'u1';"
                      "INSERT INTO users (id, email, password_hash) VALUES ('u2', 'empty@example.com', ''), "
                      "('u3', 'broken@example.com', '$2b$12$short')"),
            "");
  struct Case {
    const char* email;
    const char* password;
    bool accepted;
  };
  // The last case gives the stored text itself as the password, which would pass if a malformed
  // hash were compared as plain text. The empty passwords do the same for the empty hash.
  const Case cases[] = {
      {"ann@example.com", "secret pw", true},     {"ANN@EXAMPLE.COM", "secret pw", true},
      {"ann@example.com", "Secret pw", false},    {"ann@example.com", "", false},
      {"nobody@example.com", "secret pw", false}, {"empty@example.com", "", false},
      {"broken@example.com", "", false},          {"broken@example.com", "$2b$12$short", false},
  };
  for (const auto& c : cases) {
    const auto user = check_credentials(db_.pool(), c.email, c.password);
    EXPECT_EQ(user.has_value(), c.accepted) << c.email << " / " << c.password;
    if (!c.accepted && !user) {
      // An unknown address and a wrong password give the same error, so the answer doesn't reveal
      // which accounts exist.
      EXPECT_EQ(user.error(), common::AppError::invalid_credentials());
    }
  }
  // The local fallback account has no password at all.
  const auto local = db::queries::ensure_local_user(db_.pool());
  ASSERT_TRUE(local);
  EXPECT_FALSE(check_credentials(db_.pool(), db::queries::kLocalUserEmail, ""));
}

TEST(AccountsIdsTest, IdsTokensAndDigestsAreLowerHexOfTheirSizes) {
  // Known SHA-256 values pin the digest; a different function would make stored refresh rows
  // impossible to find.
  EXPECT_EQ(hex_digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const auto id = generate_id();
    const auto token = generate_refresh_token();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(token.size(), 64u);
    EXPECT_TRUE(accounts_lower_hex(id) && accounts_lower_hex(token));
    seen.insert(id);
    seen.insert(token);
  }
  // 50 rounds with two values each; a repeated one would leave the set smaller than 100.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace vexo::auth
