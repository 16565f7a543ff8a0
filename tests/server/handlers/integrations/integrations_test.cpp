/*
 * Runs the integration handlers against a test state and a database, calling them as plain
 * functions and reading the status and JSON body they return. Most rows are made through the
 * create handler; the listing test inserts its rows with SQL instead, so that it can start from
 * values the handler would not have stored. Connecting and probing go to fake MCP and HTTP servers
 * on the local machine, and the effect is then read back from three places: the reply, the stored
 * integration and the names in the tool registry.
 */
#include "server/handlers/integrations/integrations.hpp"

#include <gtest/gtest.h>

#include "integrations_fixture.hpp"
#include "server/handlers/chats/chats_fixture.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_mcp_server.hpp"

namespace vexo::server::handlers::integrations {
namespace {

using nlohmann::json;
using test::body_json;
using test::json_body;

// googletest builds a new fixture object for each test, so rows and registered tools do not carry
// over from one test to the next.
struct IntegrationsTest : ::testing::Test {
  test::IntegrationsState env;
  const AppState& state() const { return *env.state; }

  // Unwraps the "integration" object from the reply. The status check is an EXPECT, so after a
  // refusal the test goes on with whatever that key holds.
  json create(const std::string& body) {
    const auto answer = create_integration(state(), json_body(body));
    EXPECT_EQ(answer.status, 200) << answer.body;
    return body_json(answer)["integration"];
  }
};

TEST_F(IntegrationsTest, CreateFillsDefaultsAndInfersTheType) {
  struct Case {
    std::string body;
    std::string server_type;
    json metadata;
  };
  const std::vector<Case> cases = {
      {R"({"name":"x"})", "stdio", nullptr},
      {R"({"name":"x","serverUrl":"https://h/mcp"})", "http", nullptr},
      {R"({"name":"x","serverUrl":"HTTPS://h/mcp"})", "stdio", nullptr},
      {R"({"name":"x","serverUrl":"ftp://h"})", "stdio", nullptr},
      {R"({"name":"x","serverType":"custom","serverUrl":"http://h"})", "custom", nullptr},
      {R"({"name":"x","metadata":{"b":1,"a":2}})", "stdio", R"({"b":1,"a":2})"},
      {R"({"name":"x","metadata":null})", "stdio", "null"},
  };
  for (const auto& c : cases) {
    const json created = create(c.body);
    EXPECT_EQ(created["serverType"], c.server_type) << c.body;
    EXPECT_EQ(created["metadata"], c.metadata) << c.body;
    EXPECT_EQ(created["authType"], "none");
    EXPECT_EQ(created["isEnabled"], true);
    EXPECT_EQ(created["connectionStatus"], "disconnected");
    EXPECT_EQ(created["toolCount"], 0);
    EXPECT_EQ(created["id"].get<std::string>().size(), 36u);
    // Pins the number of keys in the reply, so a field added to or dropped from the integration
    // object must be matched here.
    EXPECT_EQ(created.size(), 13u);
  }
  // A name of the wrong type and a body that is an array get the same answer as a missing name,
  // with status 500 rather than 400.
  for (const std::string body : {R"({"name":5})", R"([{"name":"x"}])"}) {
    const auto refused = create_integration(state(), json_body(body));
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(body_json(refused)["error"], "validation error: name required");
  }
  // The body is valid here; the missing content type alone causes the 415.
  EXPECT_EQ(create_integration(state(), {std::nullopt, R"({"name":"x"})"}).status, 415);
}

TEST_F(IntegrationsTest, ListGetUpdateDelete) {
  // Ids and names sort in opposite directions, so the listing order below shows sorting by name.
  // Row 'a' is stored as 'stdio' although its URL is an http one.
  env.db.exec(
      "INSERT INTO mcp_integrations (id, name, server_type, server_url, auth_type, updated_at) VALUES "
      "('a', 'b-second', 'stdio', 'http://127.0.0.1:1/mcp', 'none', 5), ('b', 'a-first', 'stdio', 'npx thing', 'none', "
      "5)");
  const json listed = body_json(list_integrations(state()))["integrations"];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["name"], "a-first");
  EXPECT_EQ(listed[0]["serverType"], "stdio");
  // Listing reports the type that fits the URL, so row 'a' changes from stdio to http and its
  // updatedAt moves on from 5. "npx thing" is no http URL, so the other row stays stdio.
  EXPECT_EQ(listed[1]["serverType"], "http");
  EXPECT_NE(listed[1]["updatedAt"], 5);

  EXPECT_EQ(get_integration(state(), "missing").status, 404);
  EXPECT_EQ(body_json(get_integration(state(), "a"))["name"], "b-second");

  struct Case {
    std::string body;
    bool enabled;
  };
  // The cases run in order on one row. Integers count as zero or non-zero, so -3 switches it on.
  // The flag is already false when 1.0, "1" and null arrive, so those three show that none of them
  // turns it on.
  const std::vector<Case> toggles = {{R"({"isEnabled":false})", false}, {R"({"isEnabled":true})", true},
                                     {R"({"isEnabled":0})", false},     {R"({"isEnabled":-3})", true},
                                     {R"({"isEnabled":0})", false},     {R"({"isEnabled":1.0})", false},
                                     {R"({"isEnabled":"1"})", false},   {R"({"isEnabled":null})", false}};
  for (const auto& c : toggles) {
    const auto answer = update_integration(state(), "a", json_body(c.body));
    EXPECT_EQ(body_json(answer)["isEnabled"], c.enabled) << c.body;
  }
  // A null serverUrl counts as not given: the name changes and the stored URL stays.
  const json renamed = body_json(update_integration(state(), "a", json_body(R"({"name":"n","serverUrl":null})")));
  EXPECT_EQ(renamed["name"], "n");
  EXPECT_EQ(renamed["serverUrl"], "http://127.0.0.1:1/mcp");
  // Updating an unknown id answers with the bare JSON null, unlike the 404 that reading one gives.
  EXPECT_EQ(update_integration(state(), "nope", json_body("{}")).body, "null");

  // Deleting an integration must take its credential rows with it, and deleting the same id again
  // still reports success.
  env.db.exec(
      "INSERT INTO mcp_integration_credentials (id, integration_id, credential_type, credential_value) "
      "VALUES ('c', 'a', 'oauth_token', 'x')");
  EXPECT_EQ(body_json(delete_integration(state(), "a")), json({{"success", true}}));
  EXPECT_EQ(env.db.value("SELECT count(*) FROM mcp_integration_credentials"), "0");
  EXPECT_EQ(body_json(delete_integration(state(), "a")), json({{"success", true}}));
}

TEST_F(IntegrationsTest, ConnectRegistersToolsAndUpdateFollowsTheEnabledFlag) {
  test::FakeMcpServer server(json{{{"name", "echo"}}, {{"name", "Add Numbers"}}});
  const json created = create(R"({"name":"My Server!","serverUrl":")" + server.url() + R"("})");
  const std::string id = created["id"];
  const json connected = body_json(connect_integration(state(), id));
  EXPECT_EQ(connected, json({{"success", true},
                             {"message", "Connected \u2014 2 tools registered"},
                             {"toolCount", 2},
                             {"tools", {"echo", "Add Numbers"}}}));
  // Registry names are built as mcp__<server>__<tool>, lower-cased with spaces turned into
  // underscores and the final "!" dropped: "My Server!" with "Add Numbers" gives
  // mcp__my_server__add_numbers. The connect reply above keeps the server's own spelling and
  // order.
  EXPECT_EQ(env.tool_names(), (std::vector<std::string>{"mcp__my_server__add_numbers", "mcp__my_server__echo"}));
  const json stored = body_json(get_integration(state(), id));
  EXPECT_EQ(stored["connectionStatus"], "connected");
  EXPECT_EQ(stored["toolCount"], 2);
  // The connection state is also kept in the metadata column, as JSON text rather than as an
  // object.
  EXPECT_EQ(stored["metadata"], R"({"connection_status":"connected","tool_count":2})");
  const json tools = body_json(list_integration_tools(state()))["tools"];
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0]["source"], "builtin");

  // Disabling takes the tools out of the registry and enabling brings both back without a separate
  // connect call, so the fake server has to stay alive until the end of the test.
  update_integration(state(), id, json_body(R"({"isEnabled":false})"));
  EXPECT_TRUE(env.tool_names().empty());
  update_integration(state(), id, json_body(R"({"isEnabled":true})"));
  EXPECT_EQ(env.tool_names().size(), 2u);
  delete_integration(state(), id);
  EXPECT_TRUE(env.tool_names().empty());
}

TEST_F(IntegrationsTest, ConnectAndTestFailures) {
  const std::string no_url = create(R"({"name":"stdio one"})")["id"];
  const std::string http_no_url = create(R"({"name":"h","serverType":"http"})")["id"];
  // Relies on nothing listening on port 1 of the local machine, so that the connection fails at
  // once.
  const std::string dead = create(R"({"name":"dead","serverUrl":"http://127.0.0.1:1/mcp"})")["id"];
  test::FakeHttpServer not_found([](const test::RecordedRequest&) { return test::ScriptedResponse::text(404, "x"); });
  const std::string missing_page = create(R"({"name":"m","serverUrl":")" + not_found.base_url() + R"(/x"})")["id"];
  // Typed as http, but its URL is a command line, which separates the check of the type from the
  // check of the URL.
  const std::string command = create(R"({"name":"c","serverUrl":"npx thing","serverType":"http"})")["id"];

  // A missing URL is a validation error with status 500, whereas an unreachable server is reported
  // inside the body as success false and leaves the row in state "error".
  const auto connect_no_url = connect_integration(state(), no_url);
  EXPECT_EQ(connect_no_url.status, 500);
  EXPECT_EQ(body_json(connect_no_url)["error"], "validation error: No server URL configured");
  EXPECT_EQ(connect_integration(state(), "missing").status, 404);
  const json failed = body_json(connect_integration(state(), dead));
  EXPECT_EQ(failed["success"], false);
  EXPECT_TRUE(failed["message"].get<std::string>().starts_with("Connection failed: HTTP error: "));
  EXPECT_EQ(body_json(get_integration(state(), dead))["connectionStatus"], "error");

  struct Case {
    std::string id;
    bool success;
    std::string message;  // a prefix
  };
  // Testing is more lenient than connecting: the stdio row without a URL, which connect refused
  // above, passes here. For an http URL any HTTP answer counts as reachable, even a 404, and only
  // a failed connection is a failure. The command row passes on its configuration, as there is no
  // URL to request.
  const std::vector<Case> cases = {
      {no_url, true, "Configuration looks valid (stdio server will be started on demand)"},
      {http_no_url, false, "No server URL configured"},
      {missing_page, true, "Server reachable (HTTP 404 Not Found)"},
      {dead, false, "Cannot reach server: "},
      {command, true, "Configuration looks valid"},
  };
  for (const auto& c : cases) {
    const json answer = body_json(test_integration(state(), c.id));
    EXPECT_EQ(answer["success"], c.success) << c.message;
    EXPECT_TRUE(answer["message"].get<std::string>().starts_with(c.message)) << answer.dump();
  }
}

TEST_F(IntegrationsTest, SuggestedServersAreFixed) {
  const json registry = body_json(mcp_registry())["registry"];
  ASSERT_EQ(registry.size(), 5u);
  // Compares one whole entry, so an extra key or another order of the arguments fails the test as
  // well as a changed name.
  EXPECT_EQ(registry[1], json({{"name", "brave-search"},
                               {"description", "Web search via Brave Search API"},
                               {"serverType", "stdio"},
                               {"command", "npx"},
                               {"args", {"-y", "@modelcontextprotocol/server-brave-search"}}}));
}

}  // namespace
}  // namespace vexo::server::handlers::integrations
