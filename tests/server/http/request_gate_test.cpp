/*
 * Drives the request gate with described requests and checks its two steps: before() returns
 * either a finished Answer or a Dispatch with the matched route and any claims, and after() adds
 * headers to the handler's response. Taken together the tests pin the order of the checks: host
 * first, then preflight, then the guard of the route, then its method. The fixture gives each test
 * its own gate and manual clock, so the sign-in budget starts unspent, but requests within one
 * test draw on the same budget.
 */
#include "server/http/request_gate.hpp"

#include <gtest/gtest.h>

#include <map>

#include "auth/jwt.hpp"

namespace vexo::server {
namespace {

using middleware::Answer;
using middleware::find_header;
using middleware::HeaderList;

const std::string kSecret(40, 'k');
constexpr std::string_view kOwnOrigin = "http://localhost:27895";

// A request as the transport would describe it; header names are looked up without regard to case.
struct FakeRequest {
  std::string method = "GET";
  std::string target;
  // The default Host passes the host check, so tests about later steps need not set it. The map
  // itself is case-sensitive: "Origin" and "origin" would be two entries, and the lookup below
  // would return the first in sort order.
  std::map<std::string, std::string> headers = {{"host", "localhost:27895"}};

  RequestHead head() const {
    // The lookup captures this, so the FakeRequest must outlive the head made from it.
    return {method, target,
            [this](std::string_view name) -> std::optional<std::string_view> {
              for (const auto& [key, value] : headers) {
                // Returns a view into the map, which is valid while that entry stays unchanged.
                if (middleware::header_name_equals(key, name)) return value;
              }
              return std::nullopt;
            },
            std::nullopt};
  }
};

// A negative expires_in gives a token that has already expired. exp and the time of issue come
// from the same clock reading, so expires_in is the exact distance between them.
std::string token_for(const common::Clock& clock, std::int64_t expires_in, const std::string& secret = kSecret) {
  const std::int64_t now = clock.now_unix_seconds();
  return auth::sign_token({"ann@example.com", now + expires_in, now, "user-1"}, secret).value();
}

class RequestGateTest : public ::testing::Test {
 protected:
  // Has to stay above gate_: members are built in order of declaration, and gate_ is given this
  // clock. The gate goes on reading it, so advancing it later moves the rate-limit window.
  common::ManualClock clock_;
  // The last setting turns off development origins; RequestGateDevelopmentTest builds a gate with
  // it on.
  RequestGate gate_{GateSettings{kSecret, 27895, false}, clock_};

  Decision decide(const FakeRequest& request) { return gate_.before(request.head()); }
};

// Refusals have to carry the same no-cache, security and CORS headers as served API responses,
// although no handler ran.
void expect_api_refusal_headers(const Answer& answer) {
  EXPECT_EQ(find_header(answer.headers, "cache-control"), "no-store, no-cache, must-revalidate, private");
  EXPECT_EQ(find_header(answer.headers, "x-frame-options"), "DENY");
  EXPECT_EQ(find_header(answer.headers, "access-control-allow-origin"), kOwnOrigin);
  EXPECT_EQ(find_header(answer.headers, "access-control-allow-credentials"), "true");
}

// Twenty routes with five bad tokens make 100 refusals, and a valid token then has to get through
// on each route. That last step shows that the refusals came from the token and not from an
// unknown path.
TEST_F(RequestGateTest, EveryApiFamilyRefusesMissingMalformedForgedAndExpiredTokens) {
  const std::pair<const char*, const char*> routes[] = {
      {"GET", "/api/v1/setup/status"},
      {"GET", "/api/v1/chats?offset=0"},
      {"GET", "/api/v1/agent/settings"},
      {"DELETE", "/api/v1/memories/m1"},
      {"POST", "/api/v1/providers/p1/test"},
      {"PUT", "/api/v1/models/task-routing"},
      {"GET", "/api/v1/extensions"},
      {"POST", "/api/v1/tasks/nightly/run"},
      {"POST", "/api/v1/integrations"},
      {"POST", "/api/v1/update/apply"},
      {"GET", "/api/v1/files/etc/passwd"},
      {"GET", "/api/v1/corvanet/account"},
      {"POST", "/api/v1/workflows/w1/run"},
      {"POST", "/api/v1/roles/r1/chat"},
      {"POST", "/api/v1/codes"},
      {"PUT", "/api/v1/entity-config/role/r1"},
      {"POST", "/api/v1/deps/approve"},
      {"GET", "/api/v1/user/me/profile"},
      {"GET", "/api/v1/user/me"},
      {"DELETE", "/api/v1/notifications/n1"},
  };
  struct TokenCase {
    const char* name;
    std::optional<std::string> authorization;
    std::string_view refusal;
  };
  // -61 is the first whole second beyond the 60 s of leeway; -60 would still be accepted.
  const TokenCase tokens[] = {
      {"missing", std::nullopt, middleware::kMissingAuthorization},
      {"malformed header", "Token " + token_for(clock_, 600), middleware::kBadAuthorizationFormat},
      {"malformed token", "Bearer abc.def", middleware::kInvalidToken},
      {"forged", "Bearer " + token_for(clock_, 600, std::string(40, 'f')), middleware::kInvalidToken},
      {"expired", "Bearer " + token_for(clock_, -61), middleware::kInvalidToken},
  };
  for (const auto& [method, target] : routes) {
    for (const auto& token : tokens) {
      SCOPED_TRACE(std::string(method) + " " + target + ": " + token.name);
      FakeRequest request{method, target};
      request.headers["Origin"] = std::string(kOwnOrigin);
      if (token.authorization) request.headers["Authorization"] = *token.authorization;
      const auto decision = decide(request);
      // get_if lets a wrong outcome fail under the trace above, where std::get would throw.
      const auto* answer = std::get_if<Answer>(&decision);
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(answer->status, 401);
      EXPECT_EQ(answer->body, "{\"error\":\"" + std::string(token.refusal) + "\"}");
      expect_api_refusal_headers(*answer);
    }
    SCOPED_TRACE(std::string(method) + " " + target + ": valid");
    FakeRequest request{method, target};
    // The lower-case name is found just like "Authorization" above, since the lookup ignores case.
    request.headers["authorization"] = "Bearer " + token_for(clock_, 600);
    const auto decision = decide(request);
    const auto* dispatch = std::get_if<Dispatch>(&decision);
    ASSERT_NE(dispatch, nullptr);
    // Being dispatched is not enough, because unknown paths are dispatched too, to the web UI. The
    // route must be an API match.
    ASSERT_TRUE(std::holds_alternative<ApiMatch>(dispatch->route));
    EXPECT_EQ(dispatch->claims, (middleware::AuthClaims{"user-1", "ann@example.com"}));
  }
}

// The provider redirects a browser here, and such a navigation carries no Authorization header.
TEST_F(RequestGateTest, TheOAuthCallbackIsReachedWithoutAToken) {
  const auto decision = decide({"GET", "/api/v1/integrations/oauth/callback?code=c&state=s"});
  const auto* dispatch = std::get_if<Dispatch>(&decision);
  ASSERT_NE(dispatch, nullptr);
  EXPECT_EQ(std::get<ApiMatch>(dispatch->route).route->handler, "handlers::integrations::oauth_callback");
  // Without a guard nothing fills in the claims, so the handler cannot count on a signed-in user.
  EXPECT_FALSE(dispatch->claims.has_value());
}

// The same PATCH gives 401 without a token and 405 with one, so a caller without a token does not
// get to see the Allow list.
TEST_F(RequestGateTest, TheGuardRunsBeforeTheMethodCheck) {
  const auto without_token = decide({"PATCH", "/api/v1/user/me"});
  ASSERT_TRUE(std::holds_alternative<Answer>(without_token));
  EXPECT_EQ(std::get<Answer>(without_token).status, 401);

  FakeRequest with_token{"PATCH", "/api/v1/user/me"};
  with_token.headers["authorization"] = "Bearer " + token_for(clock_, 600);
  const auto decision = decide(with_token);
  const auto& answer = std::get<Answer>(decision);
  EXPECT_EQ(answer.status, 405);
  EXPECT_TRUE(answer.body.empty());
  // HEAD is listed beside GET although the route table has no entry of its own for it on this
  // path.
  EXPECT_EQ(find_header(answer.headers, "allow"), "GET,HEAD,PUT,DELETE");
  EXPECT_EQ(find_header(answer.headers, "pragma"), "no-cache");
}

// Five logins and five registrations use up the budget of 10, which shows that the routes draw on
// one counter.
TEST_F(RequestGateTest, SignInRoutesShareOneBudgetThatAWrongMethodAlsoSpends) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(std::holds_alternative<Dispatch>(decide({"POST", "/api/v1/auth/login"})));
    ASSERT_TRUE(std::holds_alternative<Dispatch>(decide({"POST", "/api/v1/auth/register"})));
  }
  // GET /auth/config is not a sign-in route: never counted, and reached without a token.
  const auto config = decide({"GET", "/api/v1/auth/config"});
  ASSERT_TRUE(std::holds_alternative<Dispatch>(config));
  EXPECT_FALSE(std::get<Dispatch>(config).claims.has_value());

  // The eleventh request also has the wrong method. It gets 429 and not 405, so the limiter runs
  // before the method check.
  const auto over = decide({"GET", "/api/v1/auth/login"});
  // A reference into over, which is why the decision is kept in a named variable.
  const auto& refused = std::get<Answer>(over);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, R"({"error":"rate limit exceeded, try again later"})");
  EXPECT_EQ(find_header(refused.headers, "cache-control"), "no-store, no-cache, must-revalidate, private");

  // Exactly 60 s after the first request a new window opens, and the same GET now gets as far as
  // the method check.
  clock_.advance(std::chrono::seconds(60));
  const auto wrong_method = decide({"GET", "/api/v1/auth/login"});
  EXPECT_EQ(std::get<Answer>(wrong_method).status, 405);
  EXPECT_EQ(find_header(std::get<Answer>(wrong_method).headers, "allow"), "POST");
}

// A missing header passes without claims and a valid token passes with them. A header that is
// present but bad is refused, and is not treated as if it were missing.
TEST_F(RequestGateTest, AccountCreationPassesWithoutATokenButNeverWithABadOne) {
  for (const char* target : {"/api/v1/auth/register", "/api/v1/setup/admin"}) {
    SCOPED_TRACE(target);
    const auto anonymous = decide({"POST", target});
    ASSERT_TRUE(std::holds_alternative<Dispatch>(anonymous));
    EXPECT_FALSE(std::get<Dispatch>(anonymous).claims.has_value());

    FakeRequest valid{"POST", target};
    valid.headers["authorization"] = "Bearer " + token_for(clock_, 600);
    const auto signed_in = decide(valid);
    ASSERT_TRUE(std::holds_alternative<Dispatch>(signed_in));
    EXPECT_EQ(std::get<Dispatch>(signed_in).claims, (middleware::AuthClaims{"user-1", "ann@example.com"}));

    // Both elements must be std::string for the list type to be deduced, hence the explicit
    // conversion. One is a well-formed token with a wrong signature, the other has the wrong
    // scheme.
    for (const std::string& bad : {"Bearer " + token_for(clock_, 600, std::string(40, 'f')), std::string("Token x")}) {
      FakeRequest forged{"POST", target};
      forged.headers["authorization"] = bad;
      const auto refused = decide(forged);
      ASSERT_TRUE(std::holds_alternative<Answer>(refused));
      EXPECT_EQ(std::get<Answer>(refused).status, 401);
    }
  }
  // Both spent the sign-in budget: 8 requests so far, two more pass, the next is refused.
  EXPECT_TRUE(std::holds_alternative<Dispatch>(decide({"POST", "/api/v1/auth/login"})));
  // Each target above took four requests: one anonymous, one valid and two bad. Refused ones count
  // too, so 8 are spent and this is the tenth.
  EXPECT_TRUE(std::holds_alternative<Dispatch>(decide({"POST", "/api/v1/setup/admin"})));
  const auto over = decide({"POST", "/api/v1/auth/register"});
  ASSERT_TRUE(std::holds_alternative<Answer>(over));
  EXPECT_EQ(std::get<Answer>(over).status, 429);
}

// OPTIONS is among the methods to show that the host check comes even before the preflight answer.
TEST_F(RequestGateTest, OnlyLoopbackHostsReachAnything) {
  for (const char* target : {"/health", "/ws", "/api/v1/auth/login", "/index.html"}) {
    for (const char* method : {"GET", "POST", "OPTIONS"}) {
      SCOPED_TRACE(std::string(method) + " " + target);
      FakeRequest request{method, target};
      request.headers["host"] = "rebound.example:27895";
      const auto decision = decide(request);
      const auto* answer = std::get_if<Answer>(&decision);
      ASSERT_NE(answer, nullptr);
      EXPECT_EQ(answer->status, 403);
      // The refusal leaves out the CORS grant.
      EXPECT_FALSE(find_header(answer->headers, "access-control-allow-origin").has_value());
    }
  }
  FakeRequest no_host{"GET", "/health"};
  // Removes the default Host as well: a request without one is refused, not assumed to be local.
  no_host.headers.clear();
  EXPECT_EQ(std::get<Answer>(decide(no_host)).status, 403);
}

// Preflights carry no credentials, so asking for a token here would block cross-origin calls
// before they start. Even a path without a route gets 200.
TEST_F(RequestGateTest, OptionsIsAnsweredBeforeRoutingAndAuthentication) {
  for (const char* target : {"/api/v1/chats", "/api/v1/auth/login", "/health", "/no/such/page"}) {
    SCOPED_TRACE(target);
    FakeRequest request{"OPTIONS", target};
    request.headers["origin"] = std::string(kOwnOrigin);
    const auto decision = decide(request);
    const auto& answer = std::get<Answer>(decision);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(find_header(answer.headers, "access-control-allow-origin"), kOwnOrigin);
    EXPECT_EQ(find_header(answer.headers, "access-control-allow-methods"), kCorsAllowMethods);
  }
  // Preflights spend nothing of the sign-in budget.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(std::holds_alternative<Dispatch>(decide({"POST", "/api/v1/auth/login"})));
}

// API routes replace the handler's Cache-Control, while /health, the web UI fallback and assets
// keep their own. The other security headers go on all of them.
TEST_F(RequestGateTest, ResponseHeadersFollowTheLayersAroundEachRoute) {
  FakeRequest api{"GET", "/api/v1/chats"};
  api.headers["authorization"] = "Bearer " + token_for(clock_, 600);
  const std::pair<FakeRequest, bool> cases[] = {
      {api, true},
      {{"GET", "/health"}, false},
      {{"GET", "/api/v1/does-not-exist"}, false},  // the web UI answers it
      {{"GET", "/assets/app.js"}, false},
  };
  // A copy, because cases is const and an origin is added to each request.
  for (auto [request, no_cache] : cases) {
    SCOPED_TRACE(request.target);
    request.headers["origin"] = "http://localhost:5173";  // a development origin, not admitted by default
    const auto decision = decide(request);
    const auto* dispatch = std::get_if<Dispatch>(&decision);
    ASSERT_NE(dispatch, nullptr);
    // Stands for what a handler has set before after() runs.
    HeaderList response = {{"Cache-Control", "max-age=60"}};
    // after() takes the Dispatch that before() returned for the same request, since the route in
    // it decides which headers apply.
    gate_.after(request.head(), *dispatch, response);
    EXPECT_EQ(find_header(response, "x-content-type-options"), "nosniff");
    EXPECT_EQ(find_header(response, "pragma").has_value(), no_cache);
    EXPECT_EQ(find_header(response, "cache-control"),
              no_cache ? "no-store, no-cache, must-revalidate, private" : "max-age=60");
    // The credentials header is sent even to an origin that is not admitted. Without allow-origin
    // beside it, a browser still keeps the response from the page.
    EXPECT_FALSE(find_header(response, "access-control-allow-origin").has_value());
    EXPECT_EQ(find_header(response, "access-control-allow-credentials"), "true");
  }
}

// Browsers do not apply CORS to WebSocket handshakes, so the gate has to check the origin itself.
// A request without Origin passes, as clients other than browsers usually send none. Extension
// origins are admitted on /ws/extension but not on /ws.
TEST_F(RequestGateTest, SocketsAndTheMcpEndpointRefuseForeignBrowserOrigins) {
  struct Case {
    const char* method;
    const char* target;
    std::optional<std::string> origin;
    bool admitted;
  };
  const Case cases[] = {
      {"GET", "/ws", std::nullopt, true},
      {"GET", "/ws", std::string(kOwnOrigin), true},
      {"GET", "/ws", "https://attacker.example", false},
      {"GET", "/ws", "chrome-extension://abcdef", false},
      {"GET", "/ws/extension", "chrome-extension://abcdef", true},
      {"GET", "/ws/extension", "moz-extension://1234", true},
      {"GET", "/ws/extension", "https://attacker.example", false},
      {"GET", "/api/v1/agent/ws", std::string(kOwnOrigin), true},
      {"GET", "/api/v1/agent/ws", "https://attacker.example", false},
      {"POST", "/agent/mcp", std::nullopt, true},
      {"POST", "/agent/mcp", std::string(kOwnOrigin), true},
      {"POST", "/agent/mcp", "https://attacker.example", false},
      // Ordinary routes leave foreign origins to CORS: served, but unreadable by the page.
      {"GET", "/health", "https://attacker.example", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " from " + c.origin.value_or("<none>"));
    FakeRequest request{c.method, c.target};
    if (c.origin) request.headers["origin"] = *c.origin;
    // Sent on all rows, so that a refusal cannot come from a missing token.
    request.headers["authorization"] = "Bearer " + token_for(clock_, 600);
    const auto decision = decide(request);
    EXPECT_EQ(std::holds_alternative<Dispatch>(decision), c.admitted);
    if (!c.admitted) {
      // 403 tells the origin refusal apart from the 401 of the bearer check.
      EXPECT_EQ(std::get<Answer>(decision).status, 403);
    }
  }
}

TEST_F(RequestGateTest, AnUndecodableParameterIsAPlainTextBadRequest) {
  // C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte, so the parameter cannot
  // be decoded. No token is sent either, and the answer is still 400: the path is decoded before
  // the guard runs.
  FakeRequest request{"GET", "/api/v1/chats/%C3%28"};
  // Copies the Answer, because the decision is a temporary that ends with this statement.
  const auto answer = std::get<Answer>(decide(request));
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
}

TEST(RequestGateDevelopmentTest, DevelopmentOriginsAreAdmittedOnlyWhenAskedFor) {
  common::ManualClock clock;
  const RequestGate gate(GateSettings{kSecret, 27895, true}, clock);
  FakeRequest request{"OPTIONS", "/api/v1/chats"};
  // Differs from the gate's own origin in both host and port, so the development setting is what
  // admits it.
  request.headers["origin"] = "http://127.0.0.1:4173";
  const auto answer = std::get<Answer>(gate.before(request.head()));
  EXPECT_EQ(find_header(answer.headers, "access-control-allow-origin"), "http://127.0.0.1:4173");
}

}  // namespace
}  // namespace vexo::server
