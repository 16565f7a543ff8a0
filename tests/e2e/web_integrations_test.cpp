// The integrations page in a real browser: the reference MCP server added there is stored, tested and
// connected, with the tools it offers listed under it; a suggested server is added, renamed and deleted; a
// server that wants OAuth is signed in to through the window the page opens, the token reaching the server;
// a server's texts stay text, and a sign-in address the server refuses opens no window.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/reference_mcp_server.hpp"
#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"
#include "support/fake_mcp_server.hpp"
#include "support/free_port.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

constexpr const char* kOAuthToken = "oauth-token-3c9f";
constexpr const char* kOAuthCode = "code-81d2";
constexpr const char* kHostileDescription = "<img src=x onerror=\"window.__hostile=1\">Looks a word up.";

// The value of one query parameter of a request target, percent-decoded; empty when absent.
std::string query_value(const std::string& target, const std::string& key) {
  const auto query = target.find('?');
  if (query == std::string::npos) return {};
  const std::string text = "&" + target.substr(query + 1);
  const auto at = text.find("&" + key + "=");
  if (at == std::string::npos) return {};
  const auto start = at + key.size() + 2;
  const std::string raw = text.substr(start, text.find('&', start) - start);
  std::string decoded;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size()) {
      decoded += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += raw[i];
    }
  }
  return decoded;
}

// A remote MCP server that wants a bearer token, with its own authorization server on the same origin: the
// authorization page sends the browser straight back with a code, as a user who agrees would be.
// Its tool's description carries markup that would run script if the page took it as HTML. A given
// authorization endpoint replaces the server's own in its metadata.
class OAuthMcpServer {
 public:
  explicit OAuthMcpServer(std::string authorization_endpoint = "")
      : authorization_endpoint_(std::move(authorization_endpoint)),
        server_(FakeMcpServer::Options{}
                    .with_tools({{{"name", "lookup"}, {"description", kHostileDescription}}})
                    .with_bearer(kOAuthToken)
                    .with_other_paths([this](const RecordedRequest& request) { return authorize(request); })) {}

  std::string url() const { return server_.url(); }
  std::vector<RecordedRequest> token_requests() const {
    std::lock_guard lock(mutex_);
    return token_requests_;
  }
  std::vector<RecordedRequest> authorize_requests() const {
    std::lock_guard lock(mutex_);
    return authorize_requests_;
  }
  // Whether any request to the MCP endpoint carried the token.
  bool token_used() const {
    for (const auto& request : server_.requests()) {
      if (request.target.starts_with("/mcp") && request.header("Authorization") == std::string("Bearer ") + kOAuthToken)
        return true;
    }
    return false;
  }

 private:
  ScriptedResponse authorize(const RecordedRequest& request) {
    const std::string base = server_.base_url();
    if (request.target == "/.well-known/oauth-authorization-server") {
      const std::string endpoint = authorization_endpoint_.empty() ? base + "/authorize" : authorization_endpoint_;
      const Json metadata{{"authorization_endpoint", endpoint}, {"token_endpoint", base + "/token"}};
      return ScriptedResponse::text(200, metadata.dump(), "application/json");
    }
    std::lock_guard lock(mutex_);
    if (request.target.starts_with("/authorize?")) {
      authorize_requests_.push_back(request);
      const std::string back = query_value(request.target, "redirect_uri") + "?code=" + kOAuthCode +
                               "&state=" + query_value(request.target, "state");
      return scripted_response(302, {{"Location", back}}, "");
    }
    if (request.target == "/token") {
      token_requests_.push_back(request);
      return ScriptedResponse::text(200, Json{{"access_token", kOAuthToken}}.dump(), "application/json");
    }
    return ScriptedResponse::text(404, "not here");
  }

  const std::string authorization_endpoint_;
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> token_requests_;
  std::vector<RecordedRequest> authorize_requests_;
  FakeMcpServer server_;  // declared last: its threads use the members above
};

TEST(WebUiIntegrationsTest, ServersAddedTestedConnectedAndSignedInAreStoredWithTheirTools) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  ASSERT_TRUE(reference_mcp_server_installed()) << "the node packages of tests/mcp_interop are missing";
  const ReferenceMcpServer reference(test::free_port());
  ASSERT_TRUE(reference.ready()) << "the reference server did not listen on port " << reference.port();
  const OAuthMcpServer secured;
  const OAuthMcpServer rogue("javascript:window.__rogue=1//");
  RunningApp app(std::nullopt);
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, kWebEmail, kWebPassword), "");
  const std::string token = sign_in_token(app, kWebEmail, kWebPassword);
  ASSERT_FALSE(token.empty());
  const auto get = [&](const std::string& path) {
    auto answer = app.api_get(path, token);
    return answer ? Json::parse(answer->body, nullptr, false) : Json();
  };

  const Json report =
      run_web_flow("integrations", app, {kWebEmail, kWebPassword, reference.url(), secured.url(), rogue.url()});
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();
  EXPECT_EQ(report["pageErrors"], Json::array()) << report.dump(2);

  // The suggestions are the server's registry.
  const Json registry = get("/mcp/servers")["registry"];
  Json registry_names = Json::array();
  for (const auto& entry : registry) registry_names.push_back(entry["name"]);
  EXPECT_EQ(report["registryShown"], registry_names);
  EXPECT_EQ(report["suggestionCommand"], Json::array({"npx", "-y @modelcontextprotocol/server-memory"}));
  EXPECT_EQ(report["stdioTestResult"]["text"], "Configuration looks valid (stdio server will be started on demand)");

  // Three integrations remain; the suggestion added and renamed on the page is gone.
  const Json listed = get("/integrations")["integrations"];
  ASSERT_EQ(listed.size(), 3u) << listed.dump();
  Json everything;
  Json oauth;
  for (const auto& row : listed) {
    if (row["name"] == "Everything") everything = row;
    if (row["name"] == "Secured") oauth = row;
  }
  ASSERT_TRUE(everything.is_object() && oauth.is_object()) << listed.dump();
  EXPECT_EQ(everything["serverUrl"], reference.url());
  EXPECT_EQ(everything["connectionStatus"], "connected");
  EXPECT_EQ(report["testResult"]["ok"], true) << report.dump(2);
  EXPECT_TRUE(report["testResult"].value("text", "").starts_with("Server reachable")) << report.dump(2);
  EXPECT_EQ(report["connectResult"]["ok"], true) << report.dump(2);
  EXPECT_EQ(report["connectResult"]["text"],
            "Connected \u2014 " + std::to_string(everything["toolCount"].get<int>()) + " tools registered");

  // The tools listed under the server are the agent's tools of that server.
  const Json tools = get("/integrations/tools")["tools"];
  Json offered = Json::array();
  for (const auto& tool : tools) {
    if (tool["name"].get<std::string>().starts_with("mcp__everything__")) offered.push_back(tool["name"]);
  }
  EXPECT_EQ(report["toolsShown"], offered);
  EXPECT_EQ(offered.size(), everything["toolCount"].get<std::size_t>());
  const auto shown = report["toolsShown"];
  EXPECT_NE(std::find(shown.begin(), shown.end(), "mcp__everything__echo"), shown.end()) << shown.dump();

  // The OAuth sign-in went through the browser, the token reached the server, and its tool is listed.
  EXPECT_EQ(oauth["authType"], "oauth");
  EXPECT_EQ(oauth["connectionStatus"], "connected");
  EXPECT_EQ(oauth["toolCount"], 1);
  EXPECT_EQ(report["callbackPage"], "Connected \u2014 1 tools registered");
  EXPECT_EQ(report["signInResult"]["ok"], true) << report.dump(2);
  EXPECT_EQ(report["securedTools"], Json::array({"mcp__secured__lookup"}));
  const auto authorizations = secured.authorize_requests();
  ASSERT_EQ(authorizations.size(), 1u);
  EXPECT_EQ(query_value(authorizations[0].target, "redirect_uri"),
            "http://localhost:" + std::to_string(app.port()) + "/api/v1/integrations/oauth/callback");
  EXPECT_EQ(query_value(authorizations[0].target, "code_challenge_method"), "S256");
  const auto exchanges = secured.token_requests();
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_NE(exchanges[0].body.find(std::string("code=") + kOAuthCode), std::string::npos) << exchanges[0].body;
  EXPECT_NE(exchanges[0].body.find("code_verifier="), std::string::npos) << exchanges[0].body;
  EXPECT_TRUE(secured.token_used());

  // Text from the servers stays text, and a sign-in address that is not a web address is never opened.
  EXPECT_EQ(report["hostileDescriptionShown"], kHostileDescription);
  EXPECT_EQ(report["rogueResult"],
            (Json{{"text", "auth error: OAuth endpoint is not https: authorization_endpoint"}, {"ok", false}}));
  EXPECT_EQ(report["pagesAfterRogue"], report["pagesBeforeRogue"]);
  EXPECT_EQ(report["scriptRan"], false);
  EXPECT_TRUE(rogue.token_requests().empty());
}

}  // namespace
}  // namespace vexo::test::e2e
