// The sign-in routes through the request gate and their handlers, on a migrated temporary database.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "auth/accounts.hpp"
#include "db/queries/users.hpp"
#include "server/handlers/common/api_fixture.hpp"

namespace vexo::test {
namespace {

using Json = nlohmann::json;
using server::middleware::Answer;

// Whole bodies are compared with these two texts, so a refusal that gave away its reason through
// different wording would fail.
constexpr const char* kInvalidCredentials = R"({"error":"invalid credentials"})";
constexpr const char* kInvalidToken = R"({"error":"invalid or expired token"})";

// Sends requests through the fixture's gate and checks the answers together with the rows they
// leave. account() goes around the gate, while login() and refresh() pass through it and count as
// sign-in calls.
class AuthRoutesTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running on a database that did not open.
  void SetUp() override { ASSERT_TRUE(api_.db().ok()); }

  // An account made the way registration makes it; returns its first token pair.
  auth::AuthTokenResponse account(const std::string& email, const std::string& password) {
    // Calls create_user directly, so it spends none of the sign-in budget and is not held to the
    // first-run rule.
    auto pair = auth::create_user(api_.state().config.auth, api_.pool(), email, password, "Ann");
    // The message is evaluated only when the check fails, so error() is not called on a pair that
    // holds a value. The next line then returns empty tokens, and the test goes on.
    EXPECT_TRUE(pair.has_value()) << pair.error().message();
    return pair.value_or(auth::AuthTokenResponse{});
  }

  Answer login(const std::string& email, const std::string& password) {
    return api_.send("POST", "/api/v1/auth/login", {{"email", email}, {"password", password}});
  }
  Answer refresh(const std::string& token) {
    return api_.send("POST", "/api/v1/auth/refresh", {{"refreshToken", token}});
  }
  // The limiter allows ten sign-in calls a minute; tests that make more step its window.
  void next_window() { api_.clock().advance(std::chrono::seconds(61)); }

  ApiFixture api_;
};

TEST_F(AuthRoutesTest, EveryRefusedSignInAnswersTheSameBytes) {
  account("ann@example.com", "correct horse");
  // An account without a password hash. The empty password tried below must not be taken as a
  // match for it.
  api_.db().exec("INSERT INTO users (id, email, password_hash) VALUES ('p', 'placeholder@example.com', '')");
  // The cases are an unknown address, a wrong password, an account without a password, and an
  // address with a leading space, which is not trimmed.
  const std::pair<const char*, const char*> refused[] = {
      {"nobody@example.com", "correct horse"},
      {"ann@example.com", "wrong horse"},
      {"placeholder@example.com", ""},
      {" ann@example.com", "correct horse"},
  };
  for (const auto& [email, password] : refused) {
    SCOPED_TRACE(email);
    const auto answer = login(email, password);
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.body, kInvalidCredentials);
  }
  // The case of the address does not matter, in contrast to the space above.
  const auto other_case = login("ANN@Example.COM", "correct horse");
  ASSERT_EQ(other_case.status, 200) << other_case.body;
  const auto pair = answer_json(other_case);
  // Checked on the raw text, because the parsed object sorts its keys and would hide the order.
  EXPECT_EQ(other_case.body.find("{\"token\":"), 0u) << "token, refreshToken, expiresAt in that order";
  EXPECT_EQ(pair["refreshToken"].get<std::string>().size(), 64u);
  // The table holds the digest of the refresh token, so the row is found by hashing the token just
  // received.
  EXPECT_EQ(api_.db().int64("SELECT COUNT(*) FROM refresh_tokens WHERE token_hash = ?1",
                            auth::hex_digest(pair["refreshToken"].get<std::string>())),
            1);
}

TEST_F(AuthRoutesTest, ARefreshTokenWorksOnceAndItsSuccessorWorksToo) {
  const auto first = account("ann@example.com", "pw");
  const auto used = refresh(first.refresh_token);
  ASSERT_EQ(used.status, 200) << used.body;
  // The first use replaced the token, so the second is refused although the token has not run out.
  EXPECT_EQ(refresh(first.refresh_token).body, kInvalidToken);
  const auto next = answer_json(used)["refreshToken"].get<std::string>();
  EXPECT_NE(next, first.refresh_token);
  EXPECT_EQ(refresh(next).status, 200);
}

TEST_F(AuthRoutesTest, TokensThatAreNotLiveRefreshTokensAreRefused) {
  const auto pair = account("ann@example.com", "pw");
  const std::string expiring = std::string(64, 'a');
  // Takes the user id from the account's own token row, so this token belongs to a real user and
  // only its expiry is at fault. A token whose expires_at equals the current second is already
  // refused.
  api_.db().exec(
      "INSERT INTO refresh_tokens (id, user_id, token_hash, expires_at) "
      "SELECT 'r-now', user_id, ?1, unixepoch() FROM refresh_tokens LIMIT 1",
      auth::hex_digest(expiring));
  // The lookup goes by the digest of the text as sent, so the same hex digits in upper case give
  // another digest and find nothing.
  std::string upper = pair.refresh_token;
  // toupper needs a value in the unsigned char range, because a negative char would be undefined
  // behaviour.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::pair<const char*, std::string> cases[] = {
      {"expires_at is now", expiring},
      {"upper-case hex", upper},
      {"never issued", std::string(64, 'b')},
      {"an access token", pair.token},
  };
  for (const auto& [name, token] : cases) {
    SCOPED_TRACE(name);
    const auto answer = refresh(token);
    EXPECT_EQ(answer.status, 401);
    EXPECT_EQ(answer.body, kInvalidToken);
  }
  // None of the refusals spent the real token.
  EXPECT_EQ(refresh(pair.refresh_token).status, 200);
}

TEST_F(AuthRoutesTest, TwoConcurrentUsesOfOneRefreshTokenGiveOnePair) {
  const auto pair = account("ann@example.com", "pw");
  for (int round = 0; round < 4; ++round) {
    // Each round starts from a newly issued token, since the one before is spent. The query
    // without a condition works because there is a single account.
    const auto fresh = auth::issue_tokens(api_.state().config.auth, api_.pool(),
                                          *api_.db().text("SELECT id FROM users"), "ann@example.com");
    ASSERT_TRUE(fresh.has_value());
    // Atomic because both threads may count their answers at the same moment.
    std::atomic<int> ok{0};
    std::atomic<int> refused{0};
    std::vector<std::jthread> racers;
    for (int i = 0; i < 2; ++i) {
      racers.emplace_back([&] {
        const auto answer = refresh(fresh->refresh_token);
        (answer.status == 200 ? ok : refused)++;
      });
    }
    // Destroying the jthreads joins them, so both answers are counted before the totals are read.
    racers.clear();
    EXPECT_EQ(ok.load(), 1) << "round " << round;
    EXPECT_EQ(refused.load(), 1) << "round " << round;
    // A round spends two calls. Stepping the window keeps a 429 from being counted as a refusal,
    // however many rounds are run.
    next_window();
  }
  (void)pair;
}

TEST_F(AuthRoutesTest, AccountCreationIsOpenOnlyDuringFirstRunWithoutAToken) {
  // The password-less local account does not end first run.
  ASSERT_TRUE(db::queries::ensure_local_user(api_.pool()).has_value());
  const auto config = api_.call({"GET", "/api/v1/auth/config"});
  ASSERT_EQ(config.status, 200);
  // requiresSetup is still true although the local account exists, and turns false below once an
  // account with a password is registered.
  EXPECT_EQ(answer_json(config), (Json{{"githubEnabled", false}, {"googleEnabled", false}, {"requiresSetup", true}}));

  const Json first{{"email", "first@example.com"}, {"password", "pw1"}, {"name", "First"}};
  const auto created = api_.send("POST", "/api/v1/auth/register", first);
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_FALSE(answer_json(api_.call({"GET", "/api/v1/auth/config"}))["requiresSetup"].get<bool>());

  const Json second{{"email", "second@example.com"}, {"password", "pw2"}, {"name", "Second"}};
  // First run is over, so a call without a token is refused with 403.
  const auto anonymous = api_.send("POST", "/api/v1/auth/register", second);
  EXPECT_EQ(anonymous.status, 403);
  EXPECT_EQ(anonymous.body, R"({"error":"a signed-in user is required"})");
  // The token is well formed but signed with a key made up here. It is answered 401 and not 403,
  // so a bad token is not treated as no token.
  const auto forged =
      api_.call({"POST", "/api/v1/auth/register", second.dump(), std::nullopt,
                 "Bearer " + auth::sign_token({"x@example.com", 4102444800, 0, "x"}, std::string(48, 'f')).value()});
  EXPECT_EQ(forged.status, 401);
  const auto token = answer_json(created)["token"].get<std::string>();
  const auto by_user = api_.send("POST", "/api/v1/auth/register", second, token);
  ASSERT_EQ(by_user.status, 200) << by_user.body;
  // An account registered by a signed-in user gets the ordinary role.
  EXPECT_EQ(api_.db().text("SELECT role FROM users WHERE email = 'second@example.com'"), "user");
  // The local account, the first and the second. Neither refused attempt left a row.
  EXPECT_EQ(api_.db().int64("SELECT COUNT(*) FROM users"), 3);
}

TEST_F(AuthRoutesTest, TwoRacingFirstRegistrationsGiveOneAccountAndOneRefusal) {
  // Sized in advance so that each thread writes only its own element, which needs no lock.
  std::vector<int> statuses(2);
  {
    // The inner scope joins both threads before the statuses are read.
    std::vector<std::jthread> racers;
    for (int i = 0; i < 2; ++i) {
      // The index is captured by value because the loop goes on changing i while the thread runs.
      racers.emplace_back([&, i] {
        const Json body{{"email", "racer" + std::to_string(i) + "@example.com"}, {"password", "pw"}, {"name", "R"}};
        statuses[static_cast<std::size_t>(i)] = api_.send("POST", "/api/v1/auth/register", body).status;
      });
    }
  }
  // Either thread may win, so the statuses are sorted before they are compared.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<int>{200, 403}));
  EXPECT_EQ(api_.db().int64("SELECT COUNT(*) FROM users"), 1);
}

TEST_F(AuthRoutesTest, SetupAdminFollowsTheFirstRunRuleAndStaysTheOnlyAdmin) {
  ASSERT_TRUE(db::queries::ensure_local_user(api_.pool()).has_value());  // role "admin", cannot sign in
  const auto created = api_.send("POST", "/api/v1/setup/admin", {{"email", "root@example.com"}, {"password", "pw"}});
  ASSERT_EQ(created.status, 200) << created.body;
  const auto body = answer_json(created);
  EXPECT_EQ(body["success"], true);
  // No name was sent, so the account gets "Admin".
  EXPECT_EQ(api_.db().text("SELECT role || ' ' || name FROM users WHERE email = 'root@example.com'"), "admin Admin");

  const Json other{{"email", "other@example.com"}, {"password", "pw"}};
  // Two different refusals. Without a token the call fails the first-run rule with 403. With the
  // admin's token it passes that rule and fails because an admin who can sign in exists. The local
  // account's admin role did not count as one when the first admin was made.
  EXPECT_EQ(api_.send("POST", "/api/v1/setup/admin", other).status, 403);
  const auto second = api_.send("POST", "/api/v1/setup/admin", other, body["token"].get<std::string>());
  EXPECT_EQ(second.status, 500);
  EXPECT_EQ(second.body, R"({"error":"validation error: Admin user already exists"})");
  EXPECT_EQ(api_.db().int64("SELECT COUNT(*) FROM users"), 2);

  // The token works at once as a bearer token.
  EXPECT_EQ(api_.call({"GET", "/api/v1/setup/status", std::nullopt, body["token"].get<std::string>()}).status, 200);
}

TEST_F(AuthRoutesTest, OnlyTheNewestResetTokenWorksOnceAndSignsOutEveryRefreshToken) {
  const auto pair = account("ann@example.com", "old password");
  // Writes the digest straight into the user row, because the test has to know the plain token. A
  // user has one column for it, so planting a second token overwrites the first. A lifetime of 0
  // makes the token expire now.
  const auto plant = [&](const std::string& token, std::int64_t lifetime) {
    api_.db().exec("UPDATE users SET password_reset_token = ?1, password_reset_expires = unixepoch() + ?2",
                   auth::hex_digest(token), lifetime);
  };
  const auto reset = [&](const std::string& token, const std::string& password) {
    return api_.send("POST", "/api/v1/auth/reset", {{"token", token}, {"password", password}});
  };
  const std::string older(64, '1');
  const std::string newest(64, '2');
  plant(older, 3600);
  plant(newest, 3600);
  EXPECT_EQ(reset(older, "x").body, kInvalidToken);
  plant(newest, 0);  // an hour has passed
  EXPECT_EQ(reset(newest, "x").body, kInvalidToken);
  plant(newest, 3600);
  const auto done = reset(newest, "new password");
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(answer_json(done), (Json{{"message", "Password reset successfully"}}));
  // The successful reset cleared the token, so it cannot be used a second time within its hour.
  EXPECT_EQ(reset(newest, "third password").body, kInvalidToken);

  // Starts a new window, so the sign-in checks below have a full budget.
  next_window();
  // The refresh token was issued before the reset and had not been used, so the reset itself must
  // have ended it.
  EXPECT_EQ(refresh(pair.refresh_token).body, kInvalidToken);
  EXPECT_EQ(login("ann@example.com", "old password").status, 401);
  // Shows that the refused second reset did not change the password.
  EXPECT_EQ(login("ann@example.com", "third password").status, 401);
  EXPECT_EQ(login("ann@example.com", "new password").status, 200);
}

TEST_F(AuthRoutesTest, ForgotStoresAFreshOneHourDigestAndAnswersAlikeForEveryAddress) {
  account("ann@example.com", "pw");
  // Plants old values, so the checks below can tell that both columns were replaced.
  api_.db().exec("UPDATE users SET password_reset_token = 'earlier', password_reset_expires = 1");
  const auto known = api_.send("POST", "/api/v1/auth/forgot", {{"email", "ANN@example.com"}});
  const auto unknown = api_.send("POST", "/api/v1/auth/forgot", {{"email", "nobody@example.com"}});
  EXPECT_EQ(known.status, 200);
  // The same body for a known and an unknown address, so the answer does not tell which addresses
  // have accounts.
  EXPECT_EQ(known.body, unknown.body);
  EXPECT_EQ(answer_json(known), (Json{{"message", "If an account exists, reset instructions have been sent"}}));
  const auto digest = api_.db().text("SELECT password_reset_token FROM users");
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(digest->size(), 64u);
  EXPECT_NE(*digest, "earlier");
  // The handler and the test read the clock at different moments, so two seconds of difference are
  // allowed.
  EXPECT_NEAR(*api_.db().int64("SELECT password_reset_expires FROM users"), api_.db().now() + 3600, 2);
}

TEST_F(AuthRoutesTest, BodiesOfTheWrongShapeNeverReachTheHandlers) {
  // JSON with a missing field or a field of the wrong type gives 422, while text that is not JSON
  // at all gives 400.
  const struct {
    const char* target;
    const char* body;
    int status;
  } cases[] = {
      {"/api/v1/auth/login", R"({"email":"a@example.com"})", 422},
      {"/api/v1/auth/register", R"({"email":"a@example.com","password":"p"})", 422},
      {"/api/v1/auth/refresh", R"({"refreshToken":5})", 422},
      {"/api/v1/auth/verify", "{", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(api_.call({"POST", c.target, std::string(c.body)}).status, c.status);
  }
  // The register body that lacked a name created no account.
  EXPECT_EQ(api_.db().int64("SELECT COUNT(*) FROM users"), 0);
  EXPECT_EQ(api_.send("POST", "/api/v1/auth/verify", {{"token", "never issued"}}).body,
            R"({"message":"Email verified"})");
  EXPECT_EQ(api_.send("POST", "/api/v1/auth/resend", {{"email", "nobody@example.com"}}).body,
            R"({"message":"Verification email sent"})");
}

TEST_F(AuthRoutesTest, TheSignInBudgetIsTenCallsAMinute) {
  // This call answers 200 for a token that was never issued, so the limiter alone can make the
  // eleventh call differ.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(api_.send("POST", "/api/v1/auth/verify", {{"token", "t"}}).status, 200);
  const auto over = api_.send("POST", "/api/v1/auth/verify", {{"token", "t"}});
  EXPECT_EQ(over.status, 429);
  // The configuration of the sign-in page is outside the budget.
  EXPECT_EQ(api_.call({"GET", "/api/v1/auth/config"}).status, 200);
  // Moving the clock 61 seconds is enough for calls to be allowed again, without a real wait.
  next_window();
  EXPECT_EQ(api_.send("POST", "/api/v1/auth/verify", {{"token", "t"}}).status, 200);
}

}  // namespace
}  // namespace vexo::test
