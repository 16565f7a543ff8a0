// The cloud sign-in through its three routes against a fake cloud: the attempt the start keeps, the PKCE pair
// the callback proves, every way the callback can fail, and how the status route reports each outcome once.
#include "server/handlers/corvanet/oauth.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/cloud_credentials.hpp"
#include "common/base64.hpp"
#include "common/digest.hpp"
#include "server/handlers/corvanet/cloud_routes_fixture.hpp"
#include "server/handlers/corvanet/oauth_callback.hpp"
#include "server/handlers/corvanet/pending_oauth.hpp"

namespace vexo::server::handlers::corvanet {
namespace {

using test::RecordedRequest;
using test::ScriptedResponse;
using test_support::CloudRoutes;
using test_support::json_reply;

constexpr std::string_view kTokens = R"({"access_token":"at-1","token_type":"Bearer","expires_in":3600,)"
                                     R"("refresh_token":"rt-1","scope":"openid"})";
// The name holds markup characters so that the tests can see it stored and reported unescaped;
// "extra" has to be ignored.
constexpr std::string_view kUser = R"({"sub":"owner-7","email":"ann@example.com","name":"Ann <A&B>","extra":1})";

// A cloud whose token and userinfo endpoints give these answers.
test::FakeHttpServer::Handler cloud(ScriptedResponse token, ScriptedResponse user) {
  // The answers are captured by copy because the handler outlives this function's parameters.
  return [token, user](const RecordedRequest& r) {
    if (r.method == "POST" && r.target == "/oauth/token") return token;
    if (r.method == "GET" && r.target == "/oauth/userinfo") return user;
    // A request to a wrong path or with a wrong method gets a 404, which makes the sign-in fail
    // visibly.
    return ScriptedResponse::text(404, "not found");
  };
}

// Splits the part after the '?' at each '&': "u?a=1&b=2" gives a=1 and b=2. Percent escapes are
// left as they are, which suits the code challenge because it needs none, and a repeated key keeps
// its last value.
std::map<std::string, std::string> query_pairs(const std::string& url) {
  std::map<std::string, std::string> out;
  std::string_view rest = std::string_view(url).substr(url.find('?') + 1);
  while (!rest.empty()) {
    const auto pair = rest.substr(0, rest.find('&'));
    out[std::string(pair.substr(0, pair.find('=')))] = std::string(pair.substr(pair.find('=') + 1));
    // The last pair fills the whole rest, and skipping a further '&' there would start substr past
    // the end, which throws.
    rest = pair.size() == rest.size() ? std::string_view() : rest.substr(pair.size() + 1);
  }
  return out;
}

// Reading is not free of effects: a complete or failed attempt is reported once and then reads as
// expired, while a pending one can be read again. A test that checks several members must keep the
// returned value. No AppState is passed, so the attempts live outside the CloudRoutes object.
nlohmann::json status_of(const std::string& state) {
  return nlohmann::json::parse(oauth_status("state=" + state).body);
}

// What one callback did: the page it answered, and how often it ran the reload hook, which the
// tests expect once after a stored account and not at all after a failure.
struct Callback {
  middleware::Answer page;
  int reloads = 0;
};

Callback callback(const CloudRoutes& routes, const std::string& query) {
  Callback out;
  // The hook refers to the local result, so it has to run before oauth_callback returns.
  out.page = oauth_callback(routes.state, query, [&out] { ++out.reloads; });
  return out;
}

// Accepts the unpadded base64url alphabet. The cast matters because isalnum is undefined for
// negative char values. Empty text passes, so callers check the length as well.
bool url_safe(const std::string& text) {
  return std::ranges::all_of(
      text, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; });
}

TEST(CloudOAuthTest, StartKeepsAPendingAttemptAndOpensTheAuthorizePage) {
  CloudRoutes routes(cloud(json_reply(kTokens), json_reply(kUser)));
  // An address with an "api." host and a trailing slash: the expected authorize page is on the
  // host without that prefix and has no doubled slash. No request goes there, because the start
  // just builds the address.
  routes.state.config.corvanet.api_url = "https://api.corvanet.example/";
  const auto answer = routes.call("oauth_start");
  ASSERT_EQ(answer.status, 200) << answer.body;
  // The ordered type keeps the members as they were sent; the plain one would sort them and
  // begin() would prove nothing about the answer.
  const auto body = nlohmann::ordered_json::parse(answer.body);
  ASSERT_EQ(body.size(), 2u);
  ASSERT_EQ(body.begin().key(), "authorizeUrl");
  const std::string url = body["authorizeUrl"];
  const std::string state = body["state"];
  // 22 unpadded base64url characters carry 16 bytes: 128 bits at 6 per character, rounded up.
  EXPECT_EQ(state.size(), 22u);
  EXPECT_TRUE(url_safe(state)) << state;
  const auto pairs = query_pairs(url);
  const std::string challenge = pairs.at("code_challenge");
  // 43 characters is a SHA-256 digest in the same encoding: 256 bits at 6 per character, rounded
  // up.
  EXPECT_EQ(challenge.size(), 43u);
  EXPECT_TRUE(url_safe(challenge)) << challenge;
  // The whole address is compared, with just the two random values filled in. Spaces in the scope
  // must be written %20, and the redirect address is escaped in full.
  EXPECT_EQ(url,
            "https://corvanet.example/oauth/authorize?response_type=code&client_id=cvn_vexo_desktop"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A27895%2Fauth%2Fcorvanet%2Fcallback"
            "&scope=openid%20profile%20email&state=" +
                state + "&code_challenge=" + challenge + "&code_challenge_method=S256");
  EXPECT_EQ(routes.opened(), std::vector<std::string>{url});
  EXPECT_EQ(status_of(state), nlohmann::json({{"status", "pending"}}));
  // Asked twice on purpose: reading a pending attempt must not use it up, or a page that polls
  // would lose it.
  EXPECT_EQ(status_of(state), nlohmann::json({{"status", "pending"}}));

  // A second start is a second, independent attempt; a browser that cannot be opened changes nothing.
  routes.opener().failure = "xdg-open is not available on this system";
  const auto second = routes.call("oauth_start");
  EXPECT_EQ(second.status, 200);
  const std::string other = nlohmann::json::parse(second.body)["state"];
  EXPECT_NE(other, state);
  EXPECT_EQ(status_of(other), nlohmann::json({{"status", "pending"}}));
}

TEST(CloudOAuthTest, TheCloudSectionSwitchStartsOrRefusesASignIn) {
  // Letter case and surrounding blanks are ignored, as "TRUE" and "  yes " show.
  const std::pair<const char*, bool> cases[] = {{"TRUE", true},   {"  yes ", true}, {"1", true},  {"", true},
                                                {"false", false}, {"no", false},    {"0", false}, {"off", false}};
  for (const auto& [enabled, starts] : cases) {
    CloudRoutes routes(cloud(json_reply(kTokens), json_reply(kUser)));
    routes.state.config.corvanet.enabled = enabled;
    const auto answer = routes.call("oauth_start");
    EXPECT_EQ(answer.status, starts ? 200 : 400) << enabled;
    if (!starts) {
      EXPECT_EQ(answer.body, R"({"error":"Corvanet integration is disabled"})");
      EXPECT_TRUE(routes.opened().empty());
    }
  }
}

TEST(CloudOAuthTest, QueriesThatCannotBeReadAreRefused) {
  CloudRoutes routes(cloud(json_reply(kTokens), json_reply(kUser)));
  // A repeated key is refused even when both values agree, since there is no telling which one is
  // meant.
  EXPECT_EQ(routes.call("oauth_start", "quorl=true&quorl=true").status, 400);
  EXPECT_EQ(routes.call("oauth_status", "state=a&state=b").status, 400);
  EXPECT_EQ(routes.call("oauth_callback", "state=a&state=a").status, 400);
  for (const std::string_view query : {"", "state=", "other=x"}) {
    const auto answer = routes.call("oauth_status", query);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, R"({"error":"state parameter required"})");
  }
  // A state that was never issued looks the same as one that ran out, unlike a missing state,
  // which is a bad request.
  EXPECT_EQ(status_of("never-issued"), nlohmann::json({{"status", "expired"}}));
  EXPECT_TRUE(routes.opened().empty());
}

TEST(CloudOAuthTest, ASignInExchangesTheProvenCodeStoresTheAccountAndCompletesOnce) {
  CloudRoutes routes(cloud(json_reply(kTokens), json_reply(kUser)));
  // The quorl flag is given at the start and must be kept with the attempt: the callback below
  // does not repeat it, yet it ends up in the stored metadata.
  const auto started = nlohmann::json::parse(routes.call("oauth_start", "quorl=true").body);
  const std::string state = started["state"];
  const std::string challenge = query_pairs(started["authorizeUrl"]).at("code_challenge");

  // The code is escaped, and c%2B1 has to reach the token endpoint as c+1. An error parameter
  // without a value does not count as a failure.
  const auto done = callback(routes, "state=" + state + "&code=c%2B1&error=");
  EXPECT_EQ(done.page.status, 200);
  EXPECT_EQ(done.page.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(done.page.body, oauth_result_page(""));
  EXPECT_EQ(done.reloads, 1);

  const auto requests = routes.cloud_requests();
  // The order is fixed: the token exchange comes first, because the userinfo request is made with
  // the access token it returns.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  const auto token_request = nlohmann::json::parse(requests[0].body);
  const std::string verifier = token_request.at("code_verifier");
  EXPECT_EQ(verifier.size(), 43u);
  // The PKCE proof: the verifier first shows up in the token request, and its SHA-256 digest in
  // base64url must equal the challenge sent with the authorize page. A verifier from another
  // attempt would not match.
  const auto digest = common::digest::sha256(verifier);
  EXPECT_EQ(common::base64::encode_url(std::string_view(reinterpret_cast<const char*>(digest.data()), 32)), challenge);
  // The redirect address is the one from the authorize page, here unescaped because it is a JSON
  // string; OAuth has the token endpoint compare the two.
  EXPECT_EQ(
      requests[0].body,
      R"({"client_id":"cvn_vexo_desktop","code":"c+1","code_verifier":")" + verifier +
          R"(","grant_type":"authorization_code","redirect_uri":"http://localhost:27895/auth/corvanet/callback"})");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer at-1");

  auto profiles = auth::cloud_credentials::usable_profiles(routes.db.pool());
  ASSERT_TRUE(profiles.has_value());
  ASSERT_EQ(profiles->size(), 1u);
  EXPECT_EQ((*profiles)[0].name, "ann@example.com");
  EXPECT_EQ((*profiles)[0].api_key, "at-1");
  EXPECT_EQ((*profiles)[0].base_url, routes.cloud_url());
  // Compared as values, so member order is free. A profile without metadata is parsed as null and
  // fails the comparison instead of throwing.
  EXPECT_EQ(nlohmann::json::parse((*profiles)[0].metadata.value_or("null")),
            nlohmann::json({{"owner_id", "owner-7"},
                            {"email", "ann@example.com"},
                            {"display_name", "Ann <A&B>"},
                            {"refresh_token", "rt-1"},
                            {"quorl_provider", "true"}}));

  // The name appears with its markup characters intact, since this is JSON; escaping belongs to
  // the HTML page.
  EXPECT_EQ(oauth_status("state=" + state).body,
            R"({"status":"complete","email":"ann@example.com","displayName":"Ann <A&B>"})");
  EXPECT_EQ(status_of(state), nlohmann::json({{"status", "expired"}}));
  // The attempt is gone: its callback now finds nothing and touches nothing.
  EXPECT_EQ(callback(routes, "state=" + state + "&code=c").page.body,
            oauth_result_page("Invalid or expired OAuth state"));
  // Still the two requests of the first callback: a replayed state is turned away before the code
  // is sent anywhere.
  EXPECT_EQ(routes.cloud_requests().size(), 2u);
}

TEST(CloudOAuthTest, EveryFailedCallbackIsRecordedForTheUiAndShortOnThePage) {
  struct Case {
    const char* name;
    std::string query;  // after "state=<state>"
    ScriptedResponse token;
    ScriptedResponse user;
    std::string page;
    std::string error;  // recorded; a trailing '*' matches any rest
    std::size_t cloud_calls;
  };
  // The cases follow the callback's steps, and cloud_calls tells how far each one gets: 0 when the
  // query itself fails, 1 when the token answer is refused or cannot be decoded, 2 when the
  // userinfo step fails. An error parameter wins over a code that is also present.
  const Case cases[] = {
      {"denied, even with a code", "&error=access_denied&code=c", json_reply(kTokens), json_reply(kUser),
       "Authentication was denied or failed: access_denied", "access_denied", 0},
      {"no code", "", json_reply(kTokens), json_reply(kUser), "Missing authorization code",
       "missing authorization code", 0},
      {"empty code", "&code=", json_reply(kTokens), json_reply(kUser), "Missing authorization code",
       "missing authorization code", 0},
      {"token refused", "&code=c", ScriptedResponse::text(401, "bad code"), json_reply(kUser), "Token exchange failed",
       "token endpoint returned 401 Unauthorized: bad code", 1},
      {"no refresh token", "&code=c", json_reply(R"({"access_token":"at"})"), json_reply(kUser),
       "Token exchange failed", "decode token response: *", 1},
      {"fractional expiry", "&code=c", json_reply(R"({"access_token":"at","refresh_token":"rt","expires_in":3600.5})"),
       json_reply(kUser), "Token exchange failed", "decode token response: *", 1},
      {"user without a name", "&code=c", json_reply(kTokens), json_reply(R"({"sub":"s","email":"e"})"),
       "Failed to get user info", "decode userinfo response: *", 2},
      {"userinfo fails", "&code=c", json_reply(kTokens), ScriptedResponse::text(500, "down"), "Failed to get user info",
       "userinfo endpoint returned 500 Internal Server Error: down", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CloudRoutes routes(cloud(c.token, c.user));
    // Every case begins its own attempt, because a state is finished once its callback has failed
    // and been reported.
    const std::string state = nlohmann::json::parse(routes.call("oauth_start").body)["state"];
    const auto failed = callback(routes, "state=" + state + c.query);
    EXPECT_EQ(failed.page.status, 200);
    EXPECT_EQ(failed.page.body, oauth_result_page(c.page));
    EXPECT_EQ(failed.reloads, 0);
    EXPECT_EQ(routes.cloud_requests().size(), c.cloud_calls);
    // Holds for the userinfo failures too: a granted token is not stored until the user is known.
    EXPECT_EQ(routes.db.value("SELECT COUNT(*) FROM auth_profiles"), "0");

    const auto status = status_of(state);
    EXPECT_EQ(status["status"], "error");
    EXPECT_FALSE(status.contains("email"));
    const std::string error = status.value("error", "");
    if (c.error.ends_with('*')) {
      // Drops the '*' and compares the start: "decode token response: *" accepts any parser
      // message after the colon and space.
      EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 1))) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(status_of(state), nlohmann::json({{"status", "expired"}}));
  }
}

TEST(CloudOAuthTest, AnUnknownStateChangesNothing) {
  CloudRoutes routes(cloud(json_reply(kTokens), json_reply(kUser)));
  const std::string state = nlohmann::json::parse(routes.call("oauth_start").body)["state"];
  std::string other_case = state;
  // Swaps the case of every letter, giving a state of the same length that matches only if the
  // lookup ignores case, which it must not.
  for (char& c : other_case) c = std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c);
  for (const std::string& query : {std::string(), "state=" + other_case + "&code=c", std::string("code=c")}) {
    const auto page = callback(routes, query);
    EXPECT_EQ(page.page.body, oauth_result_page("Invalid or expired OAuth state")) << query;
  }
  EXPECT_TRUE(routes.cloud_requests().empty());
  // The callbacks above must leave the real attempt as it was, so that its own callback can still
  // finish it.
  EXPECT_EQ(status_of(state), nlohmann::json({{"status", "pending"}}));
}

TEST(CloudOAuthTest, ACloudThatCannotBeReachedOrAnAccountThatCannotBeSavedFailsTheSignIn) {
  CloudRoutes routes(cloud(json_reply(kTokens), json_reply(kUser)));
  // A loopback port where no server is expected, so the connection itself fails and no HTTP status
  // is involved.
  routes.state.config.corvanet.api_url = "http://127.0.0.1:9";
  std::string state = nlohmann::json::parse(routes.call("oauth_start").body)["state"];
  // The page gets the short text, while the transport's detail goes to the status route.
  EXPECT_EQ(callback(routes, "state=" + state + "&code=c").page.body, oauth_result_page("Token exchange failed"));
  EXPECT_TRUE(status_of(state)["error"].get<std::string>().starts_with("token request failed: "));

  routes.state.config.corvanet.api_url = routes.cloud_url();
  // With the table gone both cloud calls still succeed, and storing the profile is the step that
  // fails.
  routes.db.exec("DROP TABLE auth_profiles");
  // A new attempt is needed because the first one ended with its failed callback.
  state = nlohmann::json::parse(routes.call("oauth_start").body)["state"];
  const auto unsaved = callback(routes, "state=" + state + "&code=c");
  EXPECT_EQ(unsaved.page.body, oauth_result_page("Failed to save account"));
  EXPECT_EQ(unsaved.reloads, 0);
  // Read once and kept, because a second read would say expired and hide the error.
  const auto status = status_of(state);
  EXPECT_EQ(status["status"], "error");
  EXPECT_TRUE(status["error"].get<std::string>().starts_with("store profile: database error: ")) << status;
}

TEST(CloudOAuthTest, TheCallbackIsServedUnderItsOuterRouteName) {
  CloudRoutes routes(cloud(json_reply(kTokens), json_reply(kUser)));
  const std::string state = nlohmann::json::parse(routes.call("oauth_start").body)["state"];
  // Goes through the route table instead of calling oauth_callback directly, so it also proves the
  // registered name and the wiring behind it. The reload hook cannot be counted this way, so the
  // stored profile and the status stand as evidence.
  const auto page = routes.call("oauth_callback", "state=" + state + "&code=c");
  EXPECT_EQ(page.body, oauth_result_page(""));
  EXPECT_EQ(auth::cloud_credentials::usable_profiles(routes.db.pool())->at(0).api_key, "at-1");
  EXPECT_EQ(status_of(state)["status"], "complete");
}

TEST(PendingOAuthStoreTest, AStartRemovesOnlyAttemptsOfTenMinutesOrMore) {
  PendingOAuthStore store;
  const auto now = std::chrono::steady_clock::now();
  // Time is passed in, so no test has to wait. When "young" goes in, "old" is one second old and
  // stays; when "new" goes in, the ages are 600 and 599 seconds, and 600 is the first age to be
  // removed.
  store.insert("old", PendingOAuth{.created = now - std::chrono::seconds(600)}, now - std::chrono::seconds(600));
  store.insert("young", PendingOAuth{.created = now - std::chrono::seconds(599)}, now - std::chrono::seconds(599));
  store.insert("new", PendingOAuth{.created = now}, now);
  auto table = store.lock();
  std::vector<std::string> left;
  for (const auto& [state, entry] : table.entries) left.push_back(state);
  // Compared in iteration order, so the entries are expected sorted by state: "new" before
  // "young".
  EXPECT_EQ(left, (std::vector<std::string>{"new", "young"}));
}

TEST(OAuthResultPageTest, TheMessageIsShownAsTextAndThePageClosesItself) {
  const auto success = oauth_result_page("");
  EXPECT_NE(success.find("<p>Connected! You can close this window.</p>"), std::string::npos);
  EXPECT_NE(success.find("setTimeout(function() { window.close(); }, 1500);"), std::string::npos);
  EXPECT_TRUE(success.starts_with("<!DOCTYPE html>"));
  EXPECT_NE(oauth_result_page("Missing authorization code").find("<p>Sign-in failed: Missing authorization code</p>"),
            std::string::npos);
  // Holds all five characters that need escaping in HTML. The ampersand must not be escaped after
  // the others, or "&lt;" would turn into "&amp;lt;".
  const auto hostile = oauth_result_page("<script>alert('x')</script> & \"q\"");
  EXPECT_NE(hostile.find("<p>Sign-in failed: &lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;</p>"),
            std::string::npos);
  // The page has a script of its own to close the window, so the search is for the injected call
  // and not for a script tag alone.
  EXPECT_EQ(hostile.find("<script>alert"), std::string::npos);
}

}  // namespace
}  // namespace vexo::server::handlers::corvanet
