/*
 * Checks the MCP client from its parsing helpers up to whole sessions over HTTP. The helpers are
 * fed bodies and JSON answers directly; the client tests talk to fake servers, which record
 * requests so that methods, headers and bodies can be compared. A session is opened by listing an
 * integration's tools, and later tool calls find it again by the integration's id. The last tests
 * cover the discovery of OAuth metadata and the rule for which endpoint addresses are accepted.
 */
#include "mcp/client.hpp"

#include <gtest/gtest.h>

#include "support/fake_http_server.hpp"
#include "support/fake_mcp_server.hpp"

namespace vexo::mcp {
namespace {

using nlohmann::json;

// Gives a test its own client, so a session stored under an id such as "i1" in one test is not
// found in another.
std::shared_ptr<McpClient> make_client() {
  return std::make_shared<McpClient>(std::make_shared<const crypto::Key>(crypto::derive_key("k")));
}

// When a body has several data lines the last one with content wins; they are not joined as the
// event stream standard would have it. A data line of blanks is passed over, the field name must
// be in lower case, and both line endings work.
TEST(ParseSseTest, TakesTheLastNonEmptyDataLine) {
  struct Case {
    std::string body;
    std::optional<json> value;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"event: message\ndata: {\"a\":1}\n\n", json{{"a", 1}}, ""},
      {"data: {\"a\":1}\r\ndata: {\"a\":2}\r\n", json{{"a", 2}}, ""},
      {"data: {\"a\":1}\ndata:    \n", json{{"a", 1}}, ""},
      {"Data: {\"a\":1}\n", std::nullopt, "No data found in SSE response"},
      {"", std::nullopt, "No data found in SSE response"},
      {"\n{\"a\":1}", std::nullopt, "No data found in SSE response"},
      {"data: {nope\n", std::nullopt, "SSE data is not valid JSON: *"},
  };
  for (const auto& c : cases) {
    const auto result = client::parse_sse_response(c.body);
    // A case without a value expects a failure with the given text.
    if (c.value) {
      ASSERT_TRUE(result) << c.body;
      EXPECT_EQ(*result, *c.value) << c.body;
    } else {
      ASSERT_FALSE(result) << c.body;
      const auto message = result.error().message();
      // A trailing star means that only the start of the message is compared, because the rest
      // comes from the JSON parser.
      if (c.error.ends_with('*')) {
        EXPECT_TRUE(message.starts_with(c.error.substr(0, c.error.size() - 1))) << message;
      } else {
        EXPECT_EQ(message, c.error);
      }
    }
  }
  // A body starting with a byte-order mark or a blank is an event stream, not JSON.
  EXPECT_EQ(client::decode_body(" {\"a\":1}").error().message(), "No data found in SSE response");
  // A body that starts with a brace is taken for JSON, so a cut-off one is reported as invalid
  // JSON and not as an event stream without data.
  EXPECT_TRUE(client::decode_body("{\"a\":1").error().message().starts_with("invalid JSON: "));
}

// The list is looked for under "result" first and at the top level when the result has none, as in
// the case that yields "x". One tool without a name empties the whole list: "a" is lost along with
// its nameless neighbour. A list of the wrong type and an error answer give no tools instead of a
// failure.
TEST(ReadToolsTest, SelectsAndReadsTheToolList) {
  struct Case {
    json answer;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {{{"result", {{"tools", {{{"name", "a"}}, {{"name", "b"}}}}}}}, {"a", "b"}},
      {{{"tools", {{{"name", "top"}}}}}, {"top"}},
      {{{"result", json::object()}, {"tools", {{{"name", "x"}}}}}, {"x"}},
      {{{"result", {{"tools", {{{"name", "a"}}, {{"description", "no name"}}}}}}}, {}},
      {{{"result", {{"tools", "nope"}}}}, {}},
      {{{"error", {{"code", 1}}}}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    for (const auto& tool : client::read_tools(c.answer)) names.push_back(tool.name);
    EXPECT_EQ(names, c.names) << c.answer.dump();
  }
  // The first tool has a null description and the second no schema: null reads as empty text,
  // while a missing schema stays distinguishable from one that was given.
  const auto tools =
      client::read_tools(json{{"tools",
                               {{{"name", "t"}, {"description", nullptr}, {"inputSchema", {{"type", "object"}}}},
                                {{"name", "u"}, {"description", "d"}}}}});
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].description, "");
  EXPECT_EQ(tools[0].input_schema, json({{"type", "object"}}));
  EXPECT_EQ(tools[1].description, "d");
  EXPECT_FALSE(tools[1].input_schema);
}

// Text items are joined by line breaks, and empty ones are left out: "a", "" and "b" give "a\nb"
// with a single break. An answer without "result" is read as the result itself, and the flag may
// be spelled isError or is_error.
TEST(ReadCallResultTest, JoinsTextItemsAndReadsTheFlag) {
  struct Case {
    json answer;
    std::string text;
    bool is_error;
  };
  // An item of another type that has no "text" member.
  const json image{{"type", "image"}, {"data", "AAAA"}, {"mimeType", "image/png"}};
  // A result that cannot be read counts as an error with empty text. This holds for null, for
  // content that is not a list, for a flag that is not a boolean and for an item whose type is not
  // a string, even if that item has text.
  const std::vector<Case> cases = {
      {{{"result",
         {{"content",
           {{{"type", "text"}, {"text", "a"}}, {{"type", "text"}, {"text", ""}}, {{"type", "text"}, {"text", "b"}}}},
          {"isError", true}}}},
       "a\nb",
       true},
      // An item without text (an image) is skipped, not an unreadable result.
      {{{"result", {{"content", {{{"type", "text"}, {"text", "hi"}}, image}}}}}, "hi", false},
      {{{"content", {{{"type", "text"}, {"text", "bare"}}}}, {"is_error", false}}, "bare", false},
      {{{"result", nullptr}}, "", true},
      {{{"result", {{"content", "x"}}}}, "", true},
      {{{"result", {{"is_error", true}, {"isError", true}}}}, "", true},
      {{{"result", {{"isError", "yes"}}}}, "", true},
      {{{"result", {{"content", {{{"type", 1}, {"text", "a"}}}}}}}, "", true},
  };
  for (const auto& c : cases) {
    const auto output = client::read_call_result(c.answer);
    EXPECT_EQ(output.text, c.text) << c.answer.dump();
    EXPECT_EQ(output.is_error, c.is_error) << c.answer.dump();
  }
}

// Follows one session from the first request to a tool call, with the server asking for a token
// and answering as an event stream.
TEST(McpClientTest, OpensTheSessionAndSendsItsHeaders) {
  test::FakeMcpServer server(test::FakeMcpServer::Options{}
                                 .with_tools({{{"name", "echo"}, {"inputSchema", {{"type", "object"}}}}})
                                 .with_bearer("tok")
                                 .with_event_stream());
  auto client = make_client();
  // The two extra slashes must be trimmed, since the requests below are expected at exactly /mcp.
  const auto tools = client->list_tools("i1", server.url() + "//", "tok");
  ASSERT_TRUE(tools) << tools.error().message();
  ASSERT_EQ(tools->size(), 1u);
  // Neither address nor token is passed here: both come from the session that list_tools opened
  // under "i1".
  const auto called = client->call_tool("i1", "echo", json{{"x", 1}});
  ASSERT_TRUE(called) << called.error().message();
  EXPECT_EQ(called->text, "echo");
  // The second client call adds a single request, which shows that the open session is reused
  // without another handshake.
  EXPECT_EQ(server.methods(),
            (std::vector<std::string>{"initialize", "notifications/initialized", "tools/list", "tools/call"}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& request = requests[i];
    EXPECT_EQ(request.target, "/mcp");
    EXPECT_EQ(request.header("Accept"), "application/json, text/event-stream");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    EXPECT_EQ(request.header("User-Agent"), "vexo-mcp/1.0");
    // The session id is known only from the answer to initialize, so the first request carries
    // neither this header nor the protocol version, and the three after it carry both.
    EXPECT_EQ(request.header("Mcp-Session-Id"), i == 0 ? "" : "session-1") << i;
    EXPECT_EQ(request.header("MCP-Protocol-Version"), i == 0 ? "" : "2025-03-26") << i;
  }
  const auto init = json::parse(requests[0].body);
  EXPECT_EQ(init["params"]["protocolVersion"], "2025-03-26");
  EXPECT_EQ(init["params"]["clientInfo"]["name"], "vexo");
  EXPECT_EQ(init["params"]["capabilities"], json::object());
  // The text can be compared as a whole because nlohmann::json writes object keys in alphabetical
  // order. The id is 2 although this is the fourth message: a notification has no id in JSON-RPC,
  // which leaves 0 and 1 for the two earlier requests.
  EXPECT_EQ(requests[3].body,
            R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"x":1},"name":"echo"}})");
}

TEST(McpClientTest, ReinitializesOnceWhenTheServerForgotTheSession) {
  test::FakeMcpServer server(json{{{"name", "echo"}}});
  auto client = make_client();
  ASSERT_TRUE(client->list_tools("i1", server.url(), std::nullopt));
  // The client is not told, so it finds out when its next call uses the old session id.
  server.forget_sessions();
  const auto called = client->call_tool("i1", "echo", json::object());
  ASSERT_TRUE(called) << called.error().message();
  // The refused tools/call is followed by a new handshake and the same call again. The tool list
  // is not fetched a second time.
  EXPECT_EQ(server.methods(),
            (std::vector<std::string>{"initialize", "notifications/initialized", "tools/list", "tools/call",
                                      "initialize", "notifications/initialized", "tools/call"}));
  // The new session is kept: the next call goes straight through.
  ASSERT_TRUE(client->call_tool("i1", "echo", json::object()));
  EXPECT_EQ(server.requests().back().header("Mcp-Session-Id"), "session-2");
}

// Fixes the exact error texts, since callers see them as they are.
TEST(McpClientTest, ReportsFailuresWithTheirTexts) {
  // Longer than the 200 characters of a body that the error message keeps.
  const std::string long_body(300, 'x');
  // Stands outside the loop so that its record of requests can be checked after the redirect case
  // has run.
  test::FakeHttpServer redirect_target(
      [](const test::RecordedRequest&) { return test::ScriptedResponse::text(200, "{}"); });
  struct Case {
    std::string name;
    test::ScriptedResponse response;
    std::string error;
  };
  // Sent with status 200 below, so the failure has to be recognized from the body.
  const json rpc_error{{"jsonrpc", "2.0"}, {"id", 0}, {"error", {{"code", -32600}, {"message", "bad request"}}}};
  // An HTTP error names the method, the status and the start of the body; for the redirect the
  // body is empty, so nothing follows the dash. An empty body with status 200 is treated as an
  // event stream without data.
  std::vector<Case> cases = {
      {"status with long body", test::ScriptedResponse::text(500, long_body),
       "initialize returned 500 Internal Server Error \u2014 " + std::string(200, 'x')},
      {"JSON-RPC error", test::ScriptedResponse::text(200, rpc_error.dump(), "application/json"),
       "initialize error -32600: bad request"},
      {"empty body", test::ScriptedResponse::text(200, ""), "No data found in SSE response"},
      {"redirect", test::scripted_response(307, {{"Location", redirect_target.base_url() + "/mcp"}}, ""),
       "initialize returned 307 Temporary Redirect \u2014 "},
  };
  for (auto& c : cases) {
    test::FakeHttpServer server([response = c.response](const test::RecordedRequest&) { return response; });
    // A new client has no session, so each case fails at initialize, the method that the status
    // and JSON-RPC messages name.
    auto client = make_client();
    const auto listed = client->list_tools("i1", server.base_url(), "secret");
    ASSERT_FALSE(listed) << c.name;
    EXPECT_EQ(listed.error().message(), c.error) << c.name;
  }
  // The redirect was not followed: the other host never saw the request or its token.
  EXPECT_TRUE(redirect_target.requests().empty());
  auto client = make_client();
  // call_tool does not open a session by itself, as it is given no address to connect to.
  EXPECT_EQ(client->call_tool("never", "t", json::object()).error().message(), "not found: session never");
  const auto unreachable = client->list_tools("i1", "http://127.0.0.1:1/mcp", std::nullopt);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().message().starts_with("HTTP error: "));
}

// Keeps two kinds of failure apart: a tool that reports an error gives a successful call with
// is_error set and the tool's text kept, while a missing session makes the call itself fail.
TEST(McpClientTest, ACallFailureOfTheToolItselfIsAResult) {
  test::FakeMcpServer server(
      test::FakeMcpServer::Options{}.with_tools({{{"name", "boom"}}}).with_call([](const std::string&, const json&) {
        return json{{"content", {{{"type", "text"}, {"text", "broke"}}}}, {"isError", true}};
      }));
  auto client = make_client();
  ASSERT_TRUE(client->list_tools("i1", server.url(), std::nullopt));
  const auto called = client->call_tool("i1", "boom", json::object());
  ASSERT_TRUE(called);
  EXPECT_EQ(called->text, "broke");
  EXPECT_TRUE(called->is_error);
  // Removing the connection forgets the session, so the same call that worked above is now
  // refused.
  client->remove_connection("i1");
  EXPECT_EQ(client->call_tool("i1", "boom", json::object()).error().message(), "not found: session i1");
}

TEST(OAuthDiscoveryTest, BaseAndEndpointRules) {
  // The base is scheme, host and port, with the path cut off and the letter case of the host kept.
  // An address without a scheme comes back unchanged, path included.
  EXPECT_EQ(client::discovery_base("https://HOST:8443/mcp/v1/"), "https://HOST:8443");
  EXPECT_EQ(client::discovery_base("https://HOST///"), "https://HOST");
  EXPECT_EQ(client::discovery_base("HOST:9000/x"), "HOST:9000/x");
  const std::vector<std::pair<std::string, bool>> endpoints = {
      {"https://auth.example/authorize", true},
      {"HTTPS://auth.example/x", true},
      {"http://127.0.0.1:9/token", true},
      {"http://localhost/token", true},
      {"http://[::1]:8080/t", true},
      {"http://auth.example/token", false},
      {"http://127.0.0.1.evil.example/t", false},
      {"http://user@127.0.0.1@evil.example/t", false},
      {"ftp://127.0.0.1/t", false},
  };
  for (const auto& [url, secure] : endpoints) EXPECT_EQ(client::is_secure_endpoint(url), secure) << url;
}

TEST(OAuthDiscoveryTest, FetchesAndChecksTheMetadata) {
  // The handler reads both variables by reference, so assigning to them below changes the next
  // answer without a new server.
  json metadata;
  int status = 200;
  test::FakeHttpServer server([&](const test::RecordedRequest& request) {
    EXPECT_EQ(request.target, "/.well-known/oauth-authorization-server");
    return test::ScriptedResponse::text(status, metadata.dump(), "application/json");
  });
  auto client = make_client();
  const std::string base = server.base_url();
  metadata = {{"authorization_endpoint", base + "/authorize"},
              {"token_endpoint", base + "/token"},
              {"registration_endpoint", base + "/register"}};
  // The path /v1/mcp/ is dropped before the well-known path is added; the handler checks the
  // resulting target for each request.
  const auto found = client->discover_oauth_metadata(base + "/v1/mcp/");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->token_endpoint, base + "/token");
  EXPECT_EQ(found->registration_endpoint, base + "/register");

  // Plain http passed for the loopback endpoints above but is refused for another host, and the
  // message names the offending field.
  metadata["token_endpoint"] = "http://auth.example/token";
  EXPECT_EQ(client->discover_oauth_metadata(base).error().message(),
            "auth error: OAuth endpoint is not https: token_endpoint");
  // Now authorization_endpoint is missing. Metadata that cannot be read is reported with the "HTTP
  // error: " prefix, unlike the refused endpoint before it.
  metadata = {{"token_endpoint", base + "/token"}};
  EXPECT_TRUE(client->discover_oauth_metadata(base).error().message().starts_with("HTTP error: "));
  // The metadata is still incomplete here, so the 404 message shows that the status is checked
  // before the body is read.
  status = 404;
  EXPECT_EQ(client->discover_oauth_metadata(base).error().message(),
            "auth error: OAuth discovery returned 404 Not Found");
}

}  // namespace
}  // namespace vexo::mcp
