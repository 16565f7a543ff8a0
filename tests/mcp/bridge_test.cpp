/*
 * Runs McpBridge and ToolRegistry together against fake MCP servers on loopback. Connecting an
 * integration puts its tools in the registry under prefixed names, executing such a name goes from
 * the registry through the bridge to the server, and disconnecting takes the names out again. The
 * tests therefore look at both sides after a step: the registry's names and the bridge's list of
 * connected servers. They also cover failed connections, syncing to a configured set, clashing
 * names and a disconnect during a call.
 */
#include "mcp/bridge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "support/fake_mcp_server.hpp"

namespace vexo::mcp {
namespace {

using nlohmann::json;

// Builds the tool list a fake server offers, one object per name with a description derived from
// it: "a" gives "does a".
json tool_list(std::initializer_list<const char*> names) {
  json tools = json::array();
  for (const char* name : names) tools.push_back({{"name", name}, {"description", std::string("does ") + name}});
  return tools;
}

// Joins a registry and a bridge that refer to each other. The registry must stay declared before
// the bridge, because members are initialized in that order and the bridge's initializer reads it.
struct BridgeFixture : ::testing::Test {
  std::shared_ptr<tools::ToolRegistry> registry = std::make_shared<tools::ToolRegistry>(tools::ToolPolicy::defaults());
  std::shared_ptr<McpBridge> bridge = std::make_shared<McpBridge>(
      std::make_shared<McpClient>(std::make_shared<const crypto::Key>(crypto::derive_key("k"))), registry);

  // The bridge takes the registry in its constructor, so the registry can be told of the bridge
  // only once both exist.
  void SetUp() override { registry->set_bridge(bridge); }
  std::vector<std::string> names() const {
    auto list = registry->tool_names();
    // Sorted so that the expected lists do not depend on the order in which the registry returns
    // its names.
    std::sort(list.begin(), list.end());
    return list;
  }
};

TEST(ToolNameTest, LowerCasesAndReplacesBlanksOnly) {
  EXPECT_EQ(bridge::tool_name("My Server", "Get Data"), "mcp__my_server__get_data");
  EXPECT_EQ(bridge::tool_name("a-b", "x.y"), "mcp__a-b__x.y");
  // The tab survives, so of the blanks tested only the space turns into an underscore, while the
  // change from Ü to ü shows that lower-casing is not limited to ASCII.
  EXPECT_EQ(bridge::tool_name("Ünï", "a\tb"), "mcp__ünï__a\tb");
}

TEST_F(BridgeFixture, ConnectRegistersProxyToolsThatReachTheServer) {
  test::FakeMcpServer server(test::FakeMcpServer::Options{}
                                 .with_tools(tool_list({"Echo", "sum"}))
                                 .with_call([](const std::string& name, const json& args) {
                                   // Echoes the name and arguments as they arrived, so the result
                                   // text shows what the bridge really sent.
                                   return json{{"content", {{{"type", "text"}, {"text", name + ":" + args.dump()}}}}};
                                 }));
  const auto tools = bridge->connect_integration("id-1", "files", server.url(), std::nullopt);
  ASSERT_TRUE(tools) << tools.error().message();
  EXPECT_EQ(names(), (std::vector<std::string>{"mcp__files__echo", "mcp__files__sum"}));
  const auto result = registry->execute(tools::ToolContext{}, "mcp__files__echo", json{{"text", "hi"}});
  EXPECT_FALSE(result.is_error) << result.content;
  // The registry knows the tool as mcp__files__echo, yet the server is called with its own
  // spelling, "Echo"; a lower-cased name would not match what the server offered.
  EXPECT_EQ(result.content, R"(Echo:{"text":"hi"})");
  const auto servers = bridge->list_connected();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].integration_id, "id-1");
  EXPECT_EQ(servers[0].server_name, "files");
  EXPECT_EQ(servers[0].tool_names, (std::vector<std::string>{"Echo", "sum"}));

  bridge->disconnect_integration("id-1");
  EXPECT_TRUE(names().empty());
  EXPECT_TRUE(bridge->list_connected().empty());
  // Without a session the call fails with a "not found" text that names the integration.
  EXPECT_EQ(bridge->call_tool("id-1", "Echo", json::object(), {}).error(), "not found: session id-1");
}

TEST_F(BridgeFixture, AFailedReconnectionLeavesNothingBehind) {
  test::FakeMcpServer server(tool_list({"a"}));
  ASSERT_TRUE(bridge->connect_integration("id-1", "srv", server.url(), std::nullopt));
  // The same id is connected a second time, to a loopback port where no server is expected. The
  // earlier working connection is given up as well: neither its tool nor its entry remains.
  const auto failed = bridge->connect_integration("id-1", "srv", "http://127.0.0.1:1/mcp", std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(names().empty());
  EXPECT_TRUE(bridge->list_connected().empty());
}

TEST_F(BridgeFixture, SyncFollowsTheConfiguredIntegrations) {
  test::FakeMcpServer open_server(tool_list({"a"}));
  test::FakeMcpServer oauth_server(test::FakeMcpServer::Options{}.with_tools(tool_list({"b"})).with_bearer("tok"));
  ASSERT_TRUE(bridge->connect_integration("gone", "gone", open_server.url(), std::nullopt));
  ASSERT_TRUE(bridge->connect_integration("off", "off", open_server.url(), std::nullopt));
  ASSERT_TRUE(bridge->connect_integration("no-url", "keep", open_server.url(), std::nullopt));
  // Against the three connections above: "gone" is absent here and "off" has the flag false, so
  // both are dropped, while "no-url" keeps its connection despite the empty address. Of the rest,
  // "open" connects without a stored status, but "oauth-new" does not, although it has a token;
  // "oauth" differs from it in being marked "connected" and does connect.
  const std::vector<IntegrationSyncSpec> specs = {
      {"off", "Off", "off", "none", open_server.url(), "connected", false, std::nullopt},
      {"no-url", "Keep", "keep", "none", "", "connected", true, std::nullopt},
      {"open", "Open", "open", "none", open_server.url(), std::nullopt, true, std::nullopt},
      {"oauth-new", "New", "new", "oauth", oauth_server.url(), std::nullopt, true, "tok"},
      {"oauth", "Signed", "signed", "oauth", oauth_server.url(), "connected", true, "tok"},
      {"bad1", "Bad1", "bad1", "none", "http://127.0.0.1:1/a", std::nullopt, true, std::nullopt},
      {"bad2", "Bad2", "bad2", "none", "http://127.0.0.1:1/b", std::nullopt, true, std::nullopt},
  };
  // The two unreachable entries make the whole sync report an error, but the changes for the other
  // entries still take effect, as the names below show.
  const auto synced = bridge->sync(specs);
  ASSERT_FALSE(synced);
  EXPECT_NE(synced.error().message().find("HTTP error"), std::string::npos);
  EXPECT_EQ(names(), (std::vector<std::string>{"mcp__keep__a", "mcp__open__a", "mcp__signed__b"}));
}

// Two integrations whose names give the same tool prefix (rows stored before such names were refused): the
// second registers no name the first holds, and disconnecting either removes only what it registered itself.
TEST_F(BridgeFixture, DisconnectingRemovesOnlyTheToolsTheIntegrationRegistered) {
  // The answers start with "first:", which tells this server apart when the shared name is called
  // later.
  test::FakeMcpServer first_server(test::FakeMcpServer::Options{}
                                       .with_tools(tool_list({"a", "shared"}))
                                       .with_call([](const std::string& name, const json&) {
                                         return json{{"content", {{{"type", "text"}, {"text", "first:" + name}}}}};
                                       }));
  test::FakeMcpServer second_server(tool_list({"shared", "b"}));
  ASSERT_TRUE(bridge->connect_integration("first", "my_server", first_server.url(), std::nullopt));
  ASSERT_TRUE(bridge->connect_integration("second", "my_server", second_server.url(), std::nullopt));
  EXPECT_EQ(names(), (std::vector<std::string>{"mcp__my_server__a", "mcp__my_server__b", "mcp__my_server__shared"}));

  // Only mcp__my_server__b goes, since the shared name was already taken when the second
  // integration connected.
  bridge->disconnect_integration("second");
  EXPECT_EQ(names(), (std::vector<std::string>{"mcp__my_server__a", "mcp__my_server__shared"}));
  // The shared name still reaches the integration that registered it.
  const auto result = registry->execute(tools::ToolContext{}, "mcp__my_server__shared", json::object());
  EXPECT_FALSE(result.is_error) << result.content;
  EXPECT_EQ(result.content, "first:shared");

  // The second integration connects again while the first holds the shared name, so once more it
  // registers just b. When the first then leaves, the shared name goes with it and is not passed
  // on, although the second server offers it too.
  ASSERT_TRUE(bridge->connect_integration("second", "my_server", second_server.url(), std::nullopt));
  bridge->disconnect_integration("first");
  EXPECT_EQ(names(), (std::vector<std::string>{"mcp__my_server__b"}));
}

TEST_F(BridgeFixture, DisconnectDoesNotWaitForARunningCall) {
  // The handler refers to these promises and the future, so they are declared before the server
  // and outlive it.
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  test::FakeMcpServer server(
      test::FakeMcpServer::Options{}.with_tools(tool_list({"slow"})).with_call([&](const std::string&, const json&) {
        // A promise can be set once, so this handler works for a single call.
        entered.set_value();
        // The limit keeps a disconnect that did wait for the call from hanging the test: it would
        // return after about 10 seconds and fail the 2-second check.
        released.wait_for(std::chrono::seconds(10));
        return json{{"content", json::array()}};
      }));
  ASSERT_TRUE(bridge->connect_integration("id-1", "srv", server.url(), std::nullopt));
  // Needs a thread of its own; a deferred call would not start before call.get(), and the wait for
  // "entered" would never end.
  auto call = std::async(std::launch::async, [&] { return bridge->call_tool("id-1", "slow", json::object(), {}); });
  entered.get_future().wait();
  const auto start = std::chrono::steady_clock::now();
  bridge->disconnect_integration("id-1");
  EXPECT_TRUE(bridge->list_connected().empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  release.set_value();
  // The call that was under way at the disconnect still completes successfully once the handler is
  // released.
  EXPECT_TRUE(call.get());
}

}  // namespace
}  // namespace vexo::mcp
