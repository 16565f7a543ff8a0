/*
 * Runs the MCP tool against an in-memory gateway and checks its answers. A test sets the connected
 * servers and the answer to a call, executes the tool, then compares the result text with the
 * calls the gateway recorded. Test and tool share the gateway, so a change to its fields shows up
 * in the tool's next description or call without building a new tool.
 */
#include "tools/mcp/mcp_tool.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/mcp/mcp_names.hpp"

namespace vexo::tools {
namespace {

using nlohmann::json;

struct FakeGateway final : McpGateway {
  std::vector<ConnectedMcpServer> servers;
  std::vector<std::tuple<std::string, std::string, json>> calls;
  // Handed back unchanged by call_tool. The bool marks an error the remote side reported; an
  // unexpected string stands for a call that did not get through.
  std::expected<McpCallOutput, std::string> answer = McpCallOutput{"done", false};

  std::vector<ConnectedMcpServer> connected_servers() const override { return servers; }
  std::expected<McpCallOutput, std::string> call_tool(std::string_view id, std::string_view tool, json arguments,
                                                      std::stop_token) override {
    calls.emplace_back(std::string(id), std::string(tool), std::move(arguments));
    return answer;
  }
};

TEST(ServerSlugTest, NormalisesDisplayNames) {
  // Characters that are not letters or digits become one underscore each, without collapsing runs,
  // and underscores at the ends are trimmed. "Brave Search (v2)" turns into brave_search__v2_ and
  // loses the last one. Non-ASCII letters stay and are lowercased.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"My GitHub Server!", "my_github_server"},
      {"Brave Search (v2)", "brave_search__v2"},
      {" \u00dcn\u00efcode-Tools ", "\u00fcn\u00efcode_tools"},
      {"___", ""},
      {"My-API (beta)", "my_api__beta"},
      {"__A..B__", "a__b"},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(server_slug(name), slug) << name;
}

TEST(McpToolTest, DescribesWhatIsConnected) {
  auto gateway = std::make_shared<FakeGateway>();
  McpTool tool(gateway);
  EXPECT_TRUE(
      tool.description().ends_with("\n\nNo MCP servers currently connected. Add servers in Connectors settings.\n"));
  // The description writes the slug's underscore as a dot, so team_files is expected as
  // team.files. A server without tools is still listed, with nothing after its arrow.
  gateway->servers = {{"i1", "team_files", {"list", "get"}}, {"i2", "empty", {}}};
  EXPECT_EQ(
      tool.description(),
      "Call tools on connected MCP servers.\n\nResources (server name) and Actions (tool name) depend on which "
      "servers are connected.\n\nConnected servers:\n- team.files \u2192 list, get\n- empty \u2192 \n\nExamples:\n"
      "  mcp(server: \"team.files\", resource: \"list\", action: \"list\")\n");
  // An example needs a tool to name, so a server with an empty list leaves the Examples heading
  // bare.
  gateway->servers = {{"i2", "empty", {}}};
  EXPECT_TRUE(tool.description().ends_with("Examples:\n"));
  EXPECT_TRUE(tool.requires_approval_for(json::object()));
  EXPECT_EQ(tool.schema()["required"], json({"server", "resource"}));
}

TEST(McpToolTest, ResolvesTheServerAndPassesTheRestAsArguments) {
  auto gateway = std::make_shared<FakeGateway>();
  gateway->servers = {{"i1", "github", {"issues"}}, {"i2", "team_files", {"list", "get"}}};
  McpTool tool(gateway);
  struct Case {
    json input;
    std::string content;
    bool is_error;
    // What the gateway must receive; nullopt means the tool has to refuse before calling it.
    std::optional<std::tuple<std::string, std::string, json>> call;
  };
  // Server names match loosely: case and separators do not matter, and a part such as "git" finds
  // github. An empty name with "get" reaches i2, the server that lists that tool. Tool names are
  // compared exactly, so LIST is refused. The server and resource keys are removed from the
  // arguments, while action is passed on.
  const std::vector<Case> cases = {
      {{{"server", "Team Files"}, {"resource", "list"}, {"action", "list"}},
       "done",
       false,
       std::tuple{"i2", "list", json{{"action", "list"}}}},
      {{{"server", "TEAM.FILES"}, {"resource", "get"}}, "done", false, std::tuple{"i2", "get", json::object()}},
      {{{"server", "files"}, {"resource", "get"}}, "done", false, std::tuple{"i2", "get", json::object()}},
      {{{"server", "git"}, {"resource", "issues"}, {"n", 1}},
       "done",
       false,
       std::tuple{"i1", "issues", json{{"n", 1}}}},
      {{{"server", ""}, {"resource", "get"}}, "done", false, std::tuple{"i2", "get", json::object()}},
      {{{"resource", "get"}}, "server is required. Specify the MCP server name.", true, std::nullopt},
      {{{"server", 3}, {"resource", "get"}}, "server is required. Specify the MCP server name.", true, std::nullopt},
      {{{"server", "x"}}, "resource is required. Specify the tool name on the server.", true, std::nullopt},
      {{{"server", "slack"}, {"resource", "post"}},
       "MCP server 'slack' is not connected. Connected servers: github, team.files",
       true,
       std::nullopt},
      {{{"server", "team-files"}, {"resource", "LIST"}},
       "Server 'team-files' is connected but tool 'LIST' not found. Available tools: list, get",
       true,
       std::nullopt},
  };
  for (const auto& c : cases) {
    // The gateway lives through the whole loop, so old calls must go or the count of one below
    // would fail.
    gateway->calls.clear();
    const auto result = tool.execute(ToolContext{}, c.input, {});
    EXPECT_EQ(result.content, c.content) << c.input.dump();
    EXPECT_EQ(result.is_error, c.is_error) << c.input.dump();
    if (c.call) {
      ASSERT_EQ(gateway->calls.size(), 1u) << c.input.dump();
      EXPECT_EQ(gateway->calls[0], *c.call) << c.input.dump();
    } else {
      EXPECT_TRUE(gateway->calls.empty()) << c.input.dump();
    }
  }
  gateway->servers.clear();
  EXPECT_EQ(tool.execute(ToolContext{}, {{"server", "a"}, {"resource", "b"}}, {}).content,
            "MCP server 'a' is not connected. Connected servers: none");
}

TEST(McpToolTest, RemoteFailuresBecomeErrorResults) {
  auto gateway = std::make_shared<FakeGateway>();
  gateway->servers = {{"i1", "srv", {"t"}}};
  McpTool tool(gateway);
  // A remote error keeps its own text and just sets the error flag; a failed call gets the "MCP
  // call failed: " prefix.
  gateway->answer = McpCallOutput{"remote says no", true};
  auto result = tool.execute(ToolContext{}, {{"server", "srv"}, {"resource", "t"}}, {});
  EXPECT_EQ(result, (ToolResult{"remote says no", std::nullopt, true}));
  gateway->answer = std::unexpected("not found: session i1");
  result = tool.execute(ToolContext{}, {{"server", "srv"}, {"resource", "t"}}, {});
  EXPECT_EQ(result, ToolResult::error("MCP call failed: not found: session i1"));
}

}  // namespace
}  // namespace vexo::tools
