/*
 * Drives the OAuth sign-in of an MCP integration by calling the route handlers directly, against
 * one fake server that plays both the MCP endpoint and the authorization server. A test creates an
 * integration, asks for its sign-in address, which leaves a state and a verifier in the database,
 * and then passes that state to the callback. The callback finds the integration by the state,
 * trades the code for a token, stores it encrypted and connects. The order matters, because a
 * callback works only with the state of a pending sign-in.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/base64.hpp"
#include "common/digest.hpp"
#include "integrations_fixture.hpp"
#include "mcp/crypto.hpp"
#include "server/handlers/chats/chats_fixture.hpp"
#include "server/handlers/integrations/integrations.hpp"
#include "server/http/pagination.hpp"
#include "support/fake_mcp_server.hpp"

namespace vexo::server::handlers::integrations {
namespace {

using nlohmann::json;
using test::body_json;
using test::json_body;

// The token endpoint hands this out and the MCP side demands it as bearer, so a successful
// connection shows that the token made the whole trip.
constexpr std::string_view kAccessToken = "tok-9f8e7d6c5b4a";

// Query pairs of a URL, in order, decoded.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view url) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // Without a question mark find gives npos, and adding 1 wraps to 0, so the whole text is read as
  // the query.
  std::string_view query = url.substr(url.find('?') + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    const auto equals = pair.find('=');
    // Decoding comes after the split, so an escaped ampersand or equals sign inside a value cannot
    // break up a pair.
    pairs.emplace_back(form_decode(pair.substr(0, equals)), form_decode(pair.substr(equals + 1)));
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return pairs;
}

// The first match wins, and the marker for a missing key keeps it distinct from a key with an
// empty value.
std::string value_of(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  return "<absent>";
}

struct OAuthTest : ::testing::Test {
  test::IntegrationsState env;
  // This and the endpoint override are read when a request arrives, so a test can change them at
  // any point before the call they should affect.
  int registration_status = 201;
  std::string token_endpoint_override;
  std::vector<test::RecordedRequest> token_requests;
  std::mutex mutex;
  // Declared last so that it is destroyed first: its handler uses the mutex and the request list
  // above.
  std::unique_ptr<test::FakeMcpServer> server;

  void SetUp() override {
    server = std::make_unique<test::FakeMcpServer>(
        test::FakeMcpServer::Options{}
            .with_tools({{{"name", "search"}}})
            .with_bearer(std::string(kAccessToken))
            .with_other_paths([this](const test::RecordedRequest& request) { return authorization_server(request); }));
  }

  test::ScriptedResponse authorization_server(const test::RecordedRequest& request) {
    // The address is asked for on each request because the handler is installed while the server
    // is still being made, when there is no address to capture.
    const std::string base = server->base_url();
    if (request.target == "/.well-known/oauth-authorization-server") {
      const json metadata{
          {"authorization_endpoint", base + "/authorize"},
          {"token_endpoint", token_endpoint_override.empty() ? base + "/token" : token_endpoint_override},
          {"registration_endpoint", base + "/register"}};
      return test::ScriptedResponse::text(200, metadata.dump(), "application/json");
    }
    if (request.target == "/register") {
      if (registration_status != 201) return test::ScriptedResponse::text(registration_status, "no dynamic clients");
      return test::ScriptedResponse::text(201, R"({"client_id":"registered-id"})", "application/json");
    }
    if (request.target == "/token") {
      // Guards the append only. The tests read the list without the lock, once oauth_callback has
      // returned.
      std::lock_guard lock(mutex);
      token_requests.push_back(request);
      const json token{{"access_token", kAccessToken}, {"expires_in", 3600}, {"scope", "mcp:full"}};
      return test::ScriptedResponse::text(200, token.dump(), "application/json");
    }
    return test::ScriptedResponse::text(404, "nope");
  }

  // The address is pasted into the JSON text unescaped, so it must hold no quotes or backslashes.
  std::string create(const std::string& server_url) {
    const auto answer = create_integration(
        *env.state, json_body(R"({"name":"Docs","authType":"oauth","serverUrl":")" + server_url + R"("})"));
    return body_json(answer)["integration"]["id"];
  }

  std::string auth_url(const std::string& id) {
    const auto answer = oauth_url(*env.state, id);
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function returning
    // void.
    EXPECT_EQ(answer.status, 200) << answer.body;
    return body_json(answer)["authUrl"];
  }
};

TEST_F(OAuthTest, SignInExchangesTheCodeStoresTheTokenEncryptedAndConnects) {
  const std::string id = create(server->url());
  const std::string url = auth_url(id);
  ASSERT_TRUE(url.starts_with(server->base_url() + "/authorize?"));
  const auto pairs = query_pairs(url);
  std::vector<std::string> keys;
  for (const auto& [key, value] : pairs) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "state", "code_challenge",
                                            "code_challenge_method", "scope"}));
  // The port is the one set in the fixture's config, and the colons and slashes must be escaped
  // inside the query.
  EXPECT_NE(url.find("&redirect_uri=http%3A%2F%2Flocalhost%3A27895%2Fapi%2Fv1%2Fintegrations%2Foauth%2Fcallback&"),
            std::string::npos);
  EXPECT_EQ(value_of(pairs, "client_id"), "registered-id");
  const std::string state = value_of(pairs, "state");
  const std::string challenge = value_of(pairs, "code_challenge");
  // Unpadded base64url takes 22 characters for 16 bytes and 43 for 32 bytes, the latter being the
  // size of a SHA-256 digest.
  EXPECT_EQ(state.size(), 22u);
  EXPECT_EQ(challenge.size(), 43u);
  // The registration answer carried a client id but no secret, so the column stays NULL.
  EXPECT_EQ(env.db.value("SELECT oauth_client_secret FROM mcp_integrations"), "NULL");

  // An unknown state must stop the callback before the exchange. Besides the empty table, the
  // single token request counted further down confirms it.
  const auto wrong = oauth_callback(*env.state, "code=abc&state=not-the-state");
  EXPECT_NE(wrong.body.find("Invalid OAuth state \u2014 integration not found"), std::string::npos);
  EXPECT_EQ(env.db.value("SELECT count(*) FROM mcp_integration_credentials"), "0");

  const auto page = oauth_callback(*env.state, "code=the+code&state=" + state);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("Connected \u2014 1 tools registered"), std::string::npos) << page.body;

  ASSERT_EQ(token_requests.size(), 1u);
  // The form body has no question mark of its own in front; adding one lets the URL helper read it
  // from its first character.
  const auto form = query_pairs("?" + token_requests[0].body);
  EXPECT_EQ(value_of(form, "grant_type"), "authorization_code");
  // The plus in the callback query was decoded to a space, and the space survived being encoded
  // again for the token request.
  EXPECT_EQ(value_of(form, "code"), "the code");
  EXPECT_EQ(value_of(form, "redirect_uri"), "http://localhost:27895/api/v1/integrations/oauth/callback");
  EXPECT_EQ(value_of(form, "client_id"), "registered-id");
  const std::string verifier = value_of(form, "code_verifier");
  EXPECT_EQ(verifier.size(), 43u);
  // This is the check an authorization server makes for PKCE: the base64url text of the verifier's
  // SHA-256 must equal the challenge sent earlier. It ties the token request to the address handed
  // out before.
  const auto digest = common::digest::sha256(verifier);
  EXPECT_EQ(common::base64::encode_url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())),
            challenge);

  const std::string stored = env.db.value("SELECT credential_value FROM mcp_integration_credentials");
  EXPECT_EQ(mcp::crypto::decrypt(*env.key, stored), std::string(kAccessToken));
  // Both one-time values are cleared on success, which is why the same state fails when it is used
  // again below.
  EXPECT_EQ(env.db.value("SELECT oauth_state IS NULL AND oauth_pkce_verifier IS NULL FROM mcp_integrations"), "1");
  EXPECT_EQ(env.db.value("SELECT scopes FROM mcp_integration_credentials"), "mcp:full");
  EXPECT_EQ(env.db.value("SELECT connection_status FROM mcp_integrations"), "connected");
  EXPECT_EQ(env.tool_names(), (std::vector<std::string>{"mcp__docs__search"}));
  EXPECT_EQ(server->requests().back().header("Authorization"), "Bearer " + std::string(kAccessToken));

  // The database file holds no copy of the token's text.
  env.db.batch("PRAGMA wal_checkpoint(TRUNCATE)");
  // The checkpoint has moved the write-ahead log into the main file and emptied it, so recent rows
  // are part of what is scanned. The bytes are searched raw, which would also find text left in
  // unused pages.
  for (const auto& entry : std::filesystem::directory_iterator(env.db.dir() / "data")) {
    std::ifstream file(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    EXPECT_EQ(bytes.str().find(kAccessToken), std::string::npos) << entry.path();
  }

  // Replaying the callback fails at the state lookup, and the request count staying at 1 shows
  // that the code was not sent a second time.
  const auto second = oauth_callback(*env.state, "code=the+code&state=" + state);
  EXPECT_NE(second.body.find("Invalid OAuth state \u2014 integration not found"), std::string::npos);
  EXPECT_EQ(token_requests.size(), 1u);

  // The stored token reconnects through the connect route and a re-sync alike.
  EXPECT_EQ(body_json(connect_integration(*env.state, id))["success"], true);
  // An empty update changes no field but still syncs the tools; the list must keep its one entry,
  // neither lost nor doubled.
  update_integration(*env.state, id, json_body("{}"));
  EXPECT_EQ(env.tool_names(), (std::vector<std::string>{"mcp__docs__search"}));
}

// Renaming the table after the sign-in began makes the token exchange succeed and the insert fail.
// The state must then still be in the database, and no tool may be registered for a token that was
// not kept.
TEST_F(OAuthTest, AFailedStoreKeepsTheSignInPending) {
  const std::string id = create(server->url());
  const std::string state = value_of(query_pairs(auth_url(id)), "state");
  EXPECT_EQ(env.db.batch("ALTER TABLE mcp_integration_credentials RENAME TO moved_away"), "");
  const auto page = oauth_callback(*env.state, "code=c&state=" + state);
  EXPECT_NE(page.body.find("<div class=\"msg\">Failed to store OAuth token</div>"), std::string::npos) << page.body;
  EXPECT_EQ(env.db.text("SELECT oauth_state FROM mcp_integrations"), state);
  EXPECT_EQ(env.db.value("SELECT count(*) FROM moved_away"), "0");
  EXPECT_TRUE(env.tool_names().empty());
}

TEST_F(OAuthTest, RegistrationFailureFallsBackAndEndpointsMustBeSecure) {
  // When dynamic registration is refused, the client id is built from a fixed prefix and the
  // integration's id, and the sign-in goes on.
  registration_status = 400;
  const std::string id = create(server->url());
  EXPECT_EQ(value_of(query_pairs(auth_url(id)), "client_id"), "vexo-agent-" + id);

  // The second call for the same integration sees the new endpoint, so the metadata is fetched
  // again each time. The error names the offending field.
  token_endpoint_override = "http://auth.example/token";
  const auto refused = oauth_url(*env.state, id);
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(body_json(refused)["error"], "auth error: OAuth endpoint is not https: token_endpoint");

  const std::string no_url =
      body_json(create_integration(*env.state, json_body(R"({"name":"x"})")))["integration"]["id"];
  EXPECT_EQ(body_json(oauth_url(*env.state, no_url))["error"], "validation error: No server URL");
  EXPECT_EQ(oauth_url(*env.state, "missing").status, 404);
}

// A description is preferred over the bare error code, and the code is shown when there is none.
// An empty state counts as missing.
TEST_F(OAuthTest, CallbackFailurePages) {
  struct Case {
    std::string query;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"error=access_denied&error_description=User%20denied", "OAuth error: User denied"},
      {"error=access_denied", "OAuth error: access_denied"},
      {"error=x&error_description=%3Cscript%3Ealert(1)%3C%2Fscript%3E",
       "OAuth error: &lt;script&gt;alert(1)&lt;/script&gt;"},
      {"code=abc&state=", "Missing authorization code or state parameter"},
      {"state=s", "Missing authorization code or state parameter"},
  };
  for (const auto& c : cases) {
    const auto page = oauth_callback(*env.state, c.query);
    // Even a failed sign-in answers 200, since the result is a page for a person to read; the
    // colour marks the failure. The provider's text comes from the query, so it must appear
    // escaped and not as a live script tag.
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<div class=\"msg\">" + c.message + "</div>"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("#ef4444"), std::string::npos);
    EXPECT_EQ(page.body.find("<script>alert"), std::string::npos);
  }
  // A repeated parameter is refused outright with 400 instead of one of the two codes being
  // picked.
  EXPECT_EQ(oauth_callback(*env.state, "code=a&code=b&state=s").status, 400);
  // The success page is compared byte for byte, so a change to its markup has to be made here too.
  EXPECT_EQ(oauth_page(true, "Done"),
            "<!DOCTYPE html>\n<html><head><title>Vexo \u2014 OAuth</title>\n<style>body{font-family:system-ui;"
            "background:#1e1e2e;color:#cdd6f4;display:flex;align-items:center;justify-content:center;height:100vh;"
            "margin:0}\n.box{text-align:center;padding:2rem}.icon{font-size:3rem;color:#22c55e}.msg{margin-top:1rem;"
            "font-size:1.1rem;opacity:0.8}.hint{margin-top:1.5rem;font-size:0.85rem;opacity:0.5}</style>\n"
            "</head><body><div class=\"box\"><div class=\"icon\">\u2713</div><div class=\"msg\">Done</div>\n"
            "<div class=\"hint\">You can close this tab and return to Vexo.</div></div>\n"
            "<script>setTimeout(function(){window.close()},3000)</script></body></html>");
}

}  // namespace
}  // namespace vexo::server::handlers::integrations
