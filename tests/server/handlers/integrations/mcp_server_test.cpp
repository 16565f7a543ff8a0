/*
 * Drives the MCP endpoint at three depths: the HTTP handler with its bearer token, the JSON-RPC
 * dispatcher that takes a body and returns text, and the vexo tool called directly. The fixture
 * builds a real runner over a scripted provider, so a chat send runs a full turn whose streamed
 * answer the test has queued beforehand. The application state and the runner share one
 * current-run object, through which tests read the session key of the last run and set tool
 * permissions. Events that the tool emits arrive at the receiver kept in the fixture.
 */
#include "server/handlers/integrations/mcp_server.hpp"

#include <gtest/gtest.h>

#include <future>

#include "agent/runner_harness.hpp"
#include "integrations_fixture.hpp"
#include "server/handlers/chats/chats_fixture.hpp"
#include "tools/fake_tool.hpp"

namespace vexo::server::handlers::mcp_server {
namespace {

using agent::test_support::ScriptedProvider;
using nlohmann::json;

// The endpoint's state with a runner whose one provider answers from a script.
struct McpEndpoint : ::testing::Test {
  test::IntegrationsState env;
  // Kept here as well as in the runner's provider list, so that a test can queue answers after
  // SetUp. They must be queued before the send that uses them.
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
  // The runner and the application state hold this same object; its mutex must be held while its
  // fields are read or written.
  std::shared_ptr<agent::CurrentRun> current_run = std::make_shared<agent::CurrentRun>();
  // Optional because a receiver comes only from EventBus::create, which SetUp calls after the
  // fixture has been constructed.
  std::optional<tools::EventReceiver> events;

  void SetUp() override {
    agent::RunExtensions extensions;
    extensions.memory = std::make_shared<agent::MemoryServices>();
    // Objective detection would take the scripted answers meant for the run.
    extensions.objectives = std::make_shared<agent::ObjectiveDetector>();
    agent::RunServices services{.sessions = agent::SessionStore(env.db.pool()),
                                .providers = std::make_shared<agent::ProviderList>(),
                                .tools = env.registry,
                                .db = env.db.pool(),
                                .selector = nullptr,
                                .concurrency = std::make_shared<agent::orchestration::ConcurrencyController>(),
                                .hooks = std::make_shared<pakt::HookDispatcher>(),
                                .roles = std::make_shared<agent::SharedRoles>(),
                                .skills = std::nullopt,
                                .clock = nullptr,
                                .extensions = std::move(extensions)};
    // Has to come before the services are moved into the runner, since the moved-from shared_ptr
    // is empty afterwards.
    services.providers->replace({provider});
    env.state->runner = std::make_shared<agent::Runner>(std::move(services), current_run);
    env.state->current_run = current_run;
    env.state->pending_approvals = std::make_shared<PendingRequests<bool>>();
    env.state->pending_questions = std::make_shared<PendingRequests<std::string>>();
    // The token that the authorization cases compare with: 64 times the letter a.
    env.state->agent_mcp_token = std::make_shared<const std::string>(std::string(64, 'a'));
    auto [bus, receiver] = tools::EventBus::create();
    env.state->events = std::move(bus);
    events.emplace(std::move(receiver));
  }

  // Goes through the JSON-RPC layer. Parsing is told not to throw, so a reply that is not JSON
  // fails the EXPECT and prints its text instead of ending the test with an exception.
  json call(const std::string& body) {
    const std::string answer = handle_request(*env.state, body);
    auto value = json::parse(answer, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << answer;
    return value;
  }
  // Skips the JSON-RPC envelope, so tests can compare the tool's text and error flag directly.
  AgentToolResult vexo(const json& arguments) { return call_agent_tool(*env.state, arguments); }
};

TEST_F(McpEndpoint, RefusesCallersWithoutTheToken) {
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  const std::string token = std::string(64, 'a');
  struct Case {
    std::optional<std::string> authorization;
    int status;
  };
  // The token must match in full: the same token without its first character, 63 letters, is
  // refused. The scheme has to be Bearer, but its case does not matter.
  const std::vector<Case> cases = {{std::nullopt, 401},
                                   {"Bearer " + std::string(64, 'b'), 401},
                                   {"Bearer " + token.substr(1), 401},
                                   {"Basic " + token, 401},
                                   {"Bearer " + token, 200},
                                   {"bearer " + token, 200}};
  for (const auto& c : cases) {
    const auto answer = handle_mcp(*env.state, c.authorization, body);
    EXPECT_EQ(answer.status, c.status) << c.authorization.value_or("<none>");
    if (c.status == 401) {
      // A refusal must also name the expected scheme in this header.
      EXPECT_EQ(middleware::find_header(answer.headers, "WWW-Authenticate"), "Bearer");
    }
  }
}

TEST_F(McpEndpoint, AnswersTheJsonRpcCases) {
  struct Case {
    std::string body;
    std::string answer;  // exact, or the start of it when it ends in "*"
  };
  // An absent or null id is left out of the answer, while any other id, including 0, 1.5 or an
  // object, is echoed as it was sent. Bodies that cannot be read as one request give -32700
  // without an id, even where one was present, and this covers arrays, a repeated id and trailing
  // text. The version sent in "jsonrpc" is not checked: "1.0" is answered like "2.0". Successful
  // replies are compared as exact text, so the order of keys matters.
  const std::vector<Case> cases = {
      {"", R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error: *)"},
      {"   ", R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error: *)"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"initialize"}])", R"({"jsonrpc":"2.0","error":{"code":-32700,*)"},
      {R"("x")", R"({"jsonrpc":"2.0","error":{"code":-32700,*)"},
      {R"({"jsonrpc":"2.0","id":3})",
       R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error: missing field `method`*)"},
      {R"({"jsonrpc":"2.0","id":3,"method":5})", R"({"jsonrpc":"2.0","error":{"code":-32700,*)"},
      {R"({"jsonrpc":"2.0","id":3,"id":4,"method":"initialize"})",
       R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error: duplicate field `id`*)"},
      {R"({"jsonrpc":"2.0","method":"initialize"} x)", R"({"jsonrpc":"2.0","error":{"code":-32700,*)"},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found: ping"}})"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", R"({"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":null,"method":"notifications/initialized"})", R"({"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":0,"method":"notifications/initialized"})", R"({"jsonrpc":"2.0","id":0,"result":{}})"},
      {R"({"jsonrpc":"1.0","id":"abc","method":"initialize","params":{"x":1}})",
       R"({"jsonrpc":"2.0","id":"abc","result":{"capabilities":{"tools":{}},"protocolVersion":"2025-03-26","serverInfo":{"name":"vexo-agent","version":"1.0.0"}}})"},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"notifications/initialized"})",
       R"({"jsonrpc":"2.0","id":1.5,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":{"k":[1]},"method":"notifications/initialized"})",
       R"({"jsonrpc":"2.0","id":{"k":[1]},"result":{}})"},
  };
  for (const auto& c : cases) {
    const std::string answer = handle_request(*env.state, c.body);
    if (c.answer.ends_with('*')) {
      // Drops the closing "*" and compares only the start, because the rest of a parse error
      // message is not pinned.
      EXPECT_TRUE(answer.starts_with(c.answer.substr(0, c.answer.size() - 1))) << c.body << " -> " << answer;
    } else {
      EXPECT_EQ(answer, c.answer) << c.body;
    }
  }
}

TEST_F(McpEndpoint, ListsRegistryToolsWithVexoLastAndCallsThem) {
  // With an empty registry the list still holds vexo, which the endpoint adds itself.
  json tools = call(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")["result"]["tools"];
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0]["name"], "vexo");
  // Pins the length of the description, so any edit that changes its length must be matched here.
  EXPECT_EQ(tools[0]["description"].get<std::string>().size(), 466u);
  EXPECT_EQ(tools[0]["inputSchema"]["required"], json({"action"}));
  EXPECT_EQ(tools[0]["inputSchema"]["properties"].size(), 7u);

  // Registered after the first listing, which shows that the list is read from the registry on
  // each request and not fixed at start. The tool also returns an image, and the call below shows
  // that only its text reaches the content.
  env.registry->register_tool(
      std::make_shared<tools::test::FakeTool>("web", [](const tools::ToolContext&, const json& input, std::stop_token) {
        return tools::ToolResult{"got " + input.dump(), "data:image/png;base64,AAAA", false};
      }));
  tools = call(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")["result"]["tools"];
  ASSERT_EQ(tools.size(), 2u);
  // An entry consists of exactly these three keys; the schema is passed on under the name
  // inputSchema.
  EXPECT_EQ(tools[0], json({{"description", "fake tool"},
                            {"inputSchema", {{"type", "object"}, {"properties", json::object()}}},
                            {"name", "web"}}));
  EXPECT_EQ(tools[1]["name"], "vexo");

  EXPECT_EQ(
      handle_request(*env.state,
                     R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"web","arguments":{"q":1}}})"),
      R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"text":"got {\"q\":1}","type":"text"}],"isError":false}})");
  // Tool names are case-sensitive. An unknown tool is a normal result with isError true, not a
  // JSON-RPC error, unlike the missing names below.
  const json unknown = call(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"Vexo"}})");
  EXPECT_EQ(unknown["result"]["isError"], true);
  // Absent params, params that are an array, a name that is no string and an empty name all end in
  // the same -32602 answer, with the request id kept.
  for (const std::string params : {"", R"(,"params":[1])", R"(,"params":{"name":5})", R"(,"params":{"name":""})"}) {
    const std::string body = R"({"jsonrpc":"2.0","id":9,"method":"tools/call")" + params + "}";
    EXPECT_EQ(handle_request(*env.state, body),
              R"({"jsonrpc":"2.0","id":9,"error":{"code":-32602,"message":"Missing tool name"}})")
        << body;
  }
  // Registry tools run under the latest run's context: its permission table applies.
  {
    std::lock_guard lock(current_run->mutex);
    current_run->permissions = std::map<std::string, bool>{{"web", false}};
  }
  // The same tool answered a few lines above; the only change is the false entry for it, and the
  // refusal comes back as a result whose text contains "denied".
  const json denied = call(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"web"}})");
  EXPECT_EQ(denied["result"]["isError"], true);
  EXPECT_NE(denied["result"]["content"][0]["text"].get<std::string>().find("denied"), std::string::npos);
}

TEST_F(McpEndpoint, SendRunsOneTurnUnderTheMcpKey) {
  // The two deltas are joined without a separator, so "Hel" and "lo" give "Hello".
  provider->add(agent::test_support::events(
      {ai::StreamEvent::text_delta("Hel"), ai::StreamEvent::text_delta("lo"), ai::StreamEvent::done()}));
  const auto result = vexo({{"resource", "chat"}, {"action", "send"}, {"message", "hi"}, {"session_id", "work"}});
  EXPECT_EQ(result, (AgentToolResult{"Hello", false}));
  // The session is stored under "mcp-" plus the session_id, so "work" becomes "mcp-work".
  EXPECT_EQ(env.db.value("SELECT name FROM sessions WHERE scope = 'agent'"), "mcp-work");
  {
    // The key stays in the shared run object after the turn has ended, which is what lets later
    // tool calls use that run's context.
    std::lock_guard lock(current_run->mutex);
    EXPECT_EQ(current_run->session_key, "mcp-work");
  }
  // History and reset address the same key with or without the prefix.
  const auto history = vexo({{"resource", "mcp-work"}, {"action", "history"}});
  EXPECT_FALSE(history.is_error);
  const json messages = json::parse(history.text);
  ASSERT_GE(messages.size(), 1u);
  EXPECT_EQ(messages[0]["content"], "hi");
  EXPECT_EQ(messages[0]["metadata"], nullptr);
  // The history text is pretty-printed JSON with an indent of two spaces and the id first; the
  // exact layout is part of what is checked.
  EXPECT_TRUE(history.text.starts_with("[\n  {\n    \"id\": "));
  EXPECT_EQ(vexo({{"resource", "work"}, {"action", "history"}}).text, history.text);
  // A session that does not exist reads as an empty history, not as an error.
  EXPECT_EQ(vexo({{"resource", "never"}, {"action", "history"}}), (AgentToolResult{"[]", false}));
  // The message repeats the name as the caller gave it, without the added prefix.
  EXPECT_EQ(vexo({{"resource", "work"}, {"action", "reset"}}), (AgentToolResult{"Session 'work' reset", false}));
  EXPECT_EQ(vexo({{"resource", "work"}, {"action", "history"}}).text, "[]");

  // Reset empties the messages but keeps the session itself, so it is still listed.
  const auto sessions = json::parse(vexo({{"resource", "sessions"}, {"action", "list"}}).text);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["name"], "mcp-work");
  EXPECT_EQ(sessions[0].size(), 25u);
}

TEST_F(McpEndpoint, SendCollectsErrors) {
  provider->add(
      agent::test_support::events({ai::StreamEvent::text_delta("A"),
                                   ai::StreamEvent::error_event("rate limit exceeded"), ai::StreamEvent::done()}));
  // The retry after the stream error is refused outright, so the run ends with its error.
  for (int i = 0; i < 5; ++i) provider->add(agent::test_support::fail(ai::ProviderError::request("bad request")));
  auto result = vexo({{"resource", "chat"}, {"action", "send"}, {"message", "x"}, {"timeout_secs", 20}});
  EXPECT_TRUE(result.is_error);
  // Text that arrived before the failure is kept, and the error follows it on a new line. The run
  // must end by its error well within 20 seconds, hence the check that no time-out mark is
  // present.
  EXPECT_TRUE(result.text.starts_with("A")) << result.text;
  EXPECT_NE(result.text.find("\n[Error: "), std::string::npos) << result.text;
  EXPECT_EQ(result.text.find("[Timed out]"), std::string::npos) << result.text;
}

TEST_F(McpEndpoint, SendTimesOutWithWhatArrived) {
  // With hang set, the stream stays open after its delta, so only the one-second limit can end the
  // send.
  provider->add(agent::test_support::events({ai::StreamEvent::text_delta("partial")}, /*hang=*/true));
  const auto result = vexo({{"resource", "chat"}, {"action", "send"}, {"message", "x"}, {"timeout_secs", 1}});
  // The partial text is returned with the mark after a blank line, but the result still counts as
  // an error.
  EXPECT_EQ(result.text, "partial\n\n[Timed out]");
  EXPECT_TRUE(result.is_error);

  EXPECT_EQ(vexo({{"resource", "chat"}, {"action", "send"}}), (AgentToolResult{"Missing 'message' parameter", true}));
  EXPECT_EQ(vexo({{"resource", "chat"}, {"action", "send"}, {"message", ""}}),
            (AgentToolResult{"Missing 'message' parameter", true}));
}

TEST_F(McpEndpoint, DispatchesActionsAndEmitsEvents) {
  struct Case {
    json arguments;
    AgentToolResult result;
  };
  // Resource names are case-sensitive, and a missing action or resource appears as an empty string
  // in the message. Emit works whatever the resource is, here with "chat" and with none; it needs
  // only a source that is a string.
  const std::vector<Case> cases = {
      {{{"resource", "sessions"}, {"action", "send"}}, {"Unknown vexo action 'send' on resource 'sessions'", true}},
      {json::object(), {"Unknown vexo action '' on resource ''", true}},
      {{{"resource", "Chat"}, {"action", "send"}}, {"Unknown vexo action 'send' on resource 'Chat'", true}},
      {{{"action", "emit"}}, {"Missing 'source' parameter", true}},
      {{{"action", "emit"}, {"source", 5}}, {"Missing 'source' parameter", true}},
      {{{"resource", "chat"}, {"action", "emit"}, {"source", "build.done"}}, {"Event 'build.done' emitted", false}},
      {{{"action", "emit"}, {"source", "x.y"}, {"payload", {1, 2}}}, {"Event 'x.y' emitted", false}},
  };
  for (const auto& c : cases) EXPECT_EQ(vexo(c.arguments), c.result) << c.arguments.dump();
  // The two refused emits came earlier in the loop, so build.done arriving first shows that they
  // published nothing.
  auto first = events->receive({}, std::chrono::seconds(1));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->source, "build.done");
  EXPECT_EQ(first->origin, "mcp");
  // An event sent without a payload arrives with a JSON null.
  EXPECT_EQ(first->payload, nullptr);
  auto second = events->receive({}, std::chrono::seconds(1));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->payload, json({1, 2}));
}

TEST_F(McpEndpoint, AtMostEightSendsRunAtOnce) {
  // One hanging answer for each of the eight sends, so that none gives up its place before its
  // time limit.
  for (int i = 0; i < 8; ++i) provider->add(agent::test_support::events({}, /*hang=*/true));
  // Every send gets its own session id, so the number of sessions equals the number of runs
  // started.
  const auto send = [](int session) {
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"vexo","arguments":{"resource":"chat","action":"send","message":"m","timeout_secs":3,"session_id":"s)" +
           std::to_string(session) + R"("}}})";
  };
  std::vector<std::future<std::string>> running;
  for (int i = 0; i < 8; ++i) {
    // The number is captured by value because the loop goes on changing i. launch::async is needed
    // too: a deferred call would not start until get(), and no two sends would overlap.
    running.push_back(std::async(std::launch::async, [&, i] { return handle_request(*env.state, send(i)); }));
  }
  // Every send has started its run once its session exists.
  for (int i = 0; i < 300 && env.db.value("SELECT count(*) FROM sessions") != "8"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(env.db.value("SELECT count(*) FROM sessions"), "8");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(handle_request(*env.state, send(8)),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"too many concurrent sends"}})");
  // The running sends hold their places for 3 seconds, so an answer within one second shows that
  // the ninth is refused at once and does not wait for a free place.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(env.db.value("SELECT count(*) FROM sessions"), "8");  // the refused send ran nothing
  // get() waits for each send to reach its time limit, so the threads are finished before the
  // fixture is destroyed.
  for (auto& call : running) EXPECT_NE(call.get().find("[Timed out]"), std::string::npos);
}

}  // namespace
}  // namespace vexo::server::handlers::mcp_server
