// The local MCP endpoint and the integrations through the built executable: only a caller holding the local
// token is served, the agent answers a "vexo" send through the configured model, a remote MCP server added and
// connected through the API offers its tools to MCP callers and to the "mcp" tool, disabling it drops them,
// and after a restart the start-up task reconnects it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "support/fake_mcp_server.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

// Reads the whole file as text. A file that can't be opened gives an empty string, so a missing
// token file shows up as a failed length check in the caller.
std::string e2e_read(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct AgentMcp {
  // Held by reference, so the same helper keeps working after app.restart(). The token is a copy,
  // which stays valid because the server keeps its token across restarts.
  RunningApp& app;
  std::string token;

  // The JSON-RPC answer to a request with the given method and params (and id 1 unless told otherwise).
  Json rpc(const std::string& method, const Json& params = Json::object(), const Json& id = 1) const {
    const Json body{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
    auto answer = app.request("POST", "/agent/mcp", {{"Authorization", "Bearer " + token}}, body.dump());
    // Turns a transport failure into {"http_failure": -1} and a refused request into, for example,
    // {"http_failure": 401}. Callers then need no separate error path, as neither object holds a
    // "result".
    if (!answer || answer->head.status != 200) return Json{{"http_failure", answer ? answer->head.status : -1}};
    // Parses without exceptions: a malformed body becomes a discarded value, on which contains()
    // is false.
    return Json::parse(answer->body, nullptr, false);
  }
  // The names the endpoint lists; none when the request failed (a busy machine can time one out), so that a
  // caller polling for a name asks again.
  std::vector<std::string> tool_names() const {
    std::vector<std::string> names;
    const Json listed = rpc("tools/list");
    // A failed request or a JSON-RPC error has no "result" and falls back to an empty array, which
    // makes the loop below do nothing.
    const Json tools = listed.contains("result") ? listed["result"].value("tools", Json::array()) : Json::array();
    for (const auto& tool : tools) names.push_back(tool.value("name", ""));
    return names;
  }
  Json call(const std::string& name, const Json& arguments) const {
    // Unwraps the result. When the answer is a JSON-RPC error, indexing the temporary object adds
    // a null member, so the caller gets null.
    return rpc("tools/call", {{"name", name}, {"arguments", arguments}})["result"];
  }
};

bool e2e_contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(AgentMcpE2e, EndpointIntegrationsAndReconnect) {
  // The marker is part of the message sent below, and the two deltas are streamed separately: "the
  // " and "answer" must come back joined as "the answer".
  FakeCompletions model(CompletionScript{.prompt_marker = "mcp-question",
                                         .answer_preface = "",
                                         .tool_calls = {},
                                         .answer_deltas = {"the ", "answer"},
                                         .hold = nullptr,
                                         .hold_pause = std::chrono::milliseconds(300)});
  RunningApp app(ProviderProfile{
      .provider = "deepseek", .api_key = "sk-e2e-mcp", .model = "deepseek-chat", .base_url = model.base_url()});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();

  const auto token_file = app.data_dir() / ".agent-mcp-token";
  const std::string token = e2e_read(token_file);
  // The exact length also shows that the file holds the token alone, with no trailing newline that
  // would spoil the Authorization header.
  ASSERT_EQ(token.size(), 64u);
  struct stat info {};
  ASSERT_EQ(::stat(token_file.c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const Json config = Json::parse(e2e_read(app.data_dir() / "agent-mcp.json"));
  // The generated client configuration must carry this same token and the port the server really
  // listens on, since a client takes both from it.
  EXPECT_EQ(config["mcpServers"]["vexo-agent"]["headers"]["Authorization"], "Bearer " + token);
  EXPECT_EQ(config["mcpServers"]["vexo-agent"]["url"], "http://localhost:" + std::to_string(app.port()) + "/agent/mcp");

  const std::string init = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})";
  // Three refusals follow: no token and a wrong token of the right length give 401, while the
  // right token sent with a foreign Origin gives 403. The origin is thus checked in addition to
  // the token.
  EXPECT_EQ(app.request("POST", "/agent/mcp", {}, init)->head.status, 401);
  EXPECT_EQ(app.request("POST", "/agent/mcp", {{"Authorization", "Bearer " + std::string(64, '0')}}, init)->head.status,
            401);
  EXPECT_EQ(app.request("POST", "/agent/mcp",
                        {{"Authorization", "Bearer " + token}, {"Origin", "https://evil.example"}}, init)
                ->head.status,
            403);
  // Neither start-up nor the refused calls may have reached the model.
  EXPECT_TRUE(model.server().requests().empty());

  AgentMcp mcp{app, token};
  // Uses id 0 instead of the helper's default 1, because an id of zero is still an id and must be
  // echoed, not treated as absent.
  const Json initialized = mcp.rpc("initialize", Json::object(), 0);
  EXPECT_EQ(initialized["id"], 0);
  EXPECT_EQ(initialized["result"]["serverInfo"]["name"], "vexo-agent");
  auto names = mcp.tool_names();
  // Must stop the test when the list is empty, as back() on an empty vector is undefined.
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.back(), "vexo");
  EXPECT_TRUE(e2e_contains(names, "mcp"));

  const Json sent = mcp.call("vexo", {{"resource", "chat"}, {"action", "send"}, {"message", "mcp-question?"}});
  EXPECT_EQ(sent["content"][0]["text"], "the answer") << sent.dump();
  EXPECT_EQ(sent["isError"], false);
  // A history arrives as JSON written inside the text content, so it is taken out as a string and
  // parsed a second time.
  const Json history = Json::parse(
      mcp.call("vexo", {{"resource", "mcp-default"}, {"action", "history"}})["content"][0]["text"].get<std::string>());
  EXPECT_TRUE(history.empty());  // "mcp-default" is its own key; the send ran under mcp-mcp-default
  const Json sent_history =
      Json::parse(mcp.call("vexo", {{"resource", "mcp-mcp-default"}, {"action", "history"}})["content"][0]["text"]
                      .get<std::string>());
  // The session holds at least the question and the answer, with the newest message last.
  ASSERT_GE(sent_history.size(), 2u);
  EXPECT_EQ(sent_history.back()["content"], "the answer");

  // A remote server added and connected through the API.
  FakeMcpServer remote(FakeMcpServer::Options{}
                           .with_tools({{{"name", "echo"}}, {{"name", "sum"}}})
                           .with_call([](const std::string& name, const Json& arguments) {
                             // The fake server treats every name except "echo" as the sum, and a
                             // missing number counts as 0.
                             const std::string text =
                                 name == "echo" ? "Echo: " + arguments.value("message", "")
                                                : std::to_string(arguments.value("a", 0) + arguments.value("b", 0));
                             return Json{{"content", {{{"type", "text"}, {"text", text}}}}};
                           }));
  const std::string api = app.access_token("user-e2e");
  const std::vector<net::HttpHeader> bearer = {{"Authorization", "Bearer " + api}};
  auto created = app.request("POST", "/api/v1/integrations", bearer,
                             Json{{"name", "Everything"}, {"serverUrl", remote.url()}}.dump());
  ASSERT_TRUE(created && created->head.status == 200) << (created ? created->body : created.error().message);
  const std::string id = Json::parse(created->body)["integration"]["id"];
  auto connected = app.request("POST", "/api/v1/integrations/" + id + "/connect", bearer);
  ASSERT_TRUE(connected);
  EXPECT_EQ(Json::parse(connected->body)["success"], true) << connected->body;

  // The direct tool name is built from the integration's name in lower case and the remote tool's
  // name: "Everything" and "echo" give mcp__everything__echo.
  const Json echoed = mcp.call("mcp__everything__echo", {{"message", "hi"}});
  EXPECT_EQ(echoed["content"][0]["text"], "Echo: hi");
  // The same server is reached through the general "mcp" tool: server and resource pick the remote
  // tool, and a and b go on to it as arguments, so 2 + 3 comes back as the text "5".
  const Json summed = mcp.call("mcp", {{"server", "everything"}, {"resource", "sum"}, {"a", 2}, {"b", 3}});
  EXPECT_EQ(summed["content"][0]["text"], "5") << summed.dump();

  auto disabled = app.request("PUT", "/api/v1/integrations/" + id, bearer, R"({"isEnabled":false})");
  ASSERT_TRUE(disabled && disabled->head.status == 200);
  // No polling here or after enabling: the tool list must already have changed when the PUT
  // answers.
  EXPECT_FALSE(e2e_contains(mcp.tool_names(), "mcp__everything__echo"));
  auto enabled = app.request("PUT", "/api/v1/integrations/" + id, bearer, R"({"isEnabled":true})");
  ASSERT_TRUE(enabled && enabled->head.status == 200);
  EXPECT_TRUE(e2e_contains(mcp.tool_names(), "mcp__everything__echo"));

  // After a restart the start-up task reconnects the integration and records it.
  ASSERT_TRUE(app.restart()) << app.error() << "\n" << app.output_tail();
  EXPECT_EQ(e2e_read(token_file), token);  // the token is made once
  bool reconnected = false;
  // Reconnecting runs in the background after the restart, so the list is polled up to 100 times
  // with 100 ms pauses, about 10 seconds plus the time of the requests.
  for (int i = 0; i < 100 && !reconnected; ++i) {
    reconnected = e2e_contains(mcp.tool_names(), "mcp__everything__echo");
    if (!reconnected) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(reconnected) << app.output_tail();
  auto row = app.request("GET", "/api/v1/integrations/" + id, bearer);
  ASSERT_TRUE(row);
  EXPECT_EQ(Json::parse(row->body)["connectionStatus"], "connected");
  // Being listed is not enough; a call must also travel over the new connection.
  EXPECT_EQ(mcp.call("mcp__everything__echo", {{"message", "again"}})["content"][0]["text"], "Echo: again");
}

// Starts 20 sends against a model that holds its answer. Eight occupy the server and 12 are turned
// away, and other requests must still be served in the meantime.
TEST(AgentMcpE2e, StalledSendsDoNotStarveTheServer) {
  // Declared before the model, whose script keeps a pointer to it, so that it is destroyed after
  // the model.
  StreamGate gate;
  FakeCompletions model(CompletionScript{.prompt_marker = "stall-question",
                                         .answer_preface = "",
                                         .tool_calls = {},
                                         .answer_deltas = {"held"},
                                         .hold = &gate,
                                         .hold_pause = std::chrono::milliseconds(300)});
  RunningApp app(ProviderProfile{
      .provider = "deepseek", .api_key = "sk-e2e-mcp", .model = "deepseek-chat", .base_url = model.base_url()});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  const AgentMcp mcp{app, e2e_read(app.data_dir() / ".agent-mcp-token")};

  std::vector<std::thread> senders;
  std::mutex mutex;
  std::vector<Json> answers;
  for (int i = 0; i < 20; ++i) {
    // The index is captured by value because the loop changes it while the threads run; the shared
    // objects are captured by reference.
    senders.emplace_back([&, i] {
      // The request runs outside the lock, so the senders really overlap; the mutex guards only
      // the push into the shared vector. Each sender has its own session, s0 to s19.
      Json answer = mcp.rpc("tools/call", {{"name", "vexo"},
                                           {"arguments",
                                            {{"resource", "chat"},
                                             {"action", "send"},
                                             {"message", "stall-question " + std::to_string(i)},
                                             {"session_id", "s" + std::to_string(i)},
                                             {"timeout_secs", 60}}}});
      std::lock_guard lock(mutex);
      answers.push_back(std::move(answer));
    });
  }
  // Twelve are refused at once; the eight running ones hold their threads until the model goes on.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(mutex);
      // Waits up to 200 rounds of 50 ms, about 10 seconds, and leaves early once the refusals are
      // in.
      if (answers.size() >= 12) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  {
    std::lock_guard lock(mutex);
    // Exactly 12, not at least 12: a higher count would mean that a held send had ended before the
    // gate opened.
    ASSERT_EQ(answers.size(), 12u);
    for (const auto& answer : answers) {
      EXPECT_EQ(answer["error"], Json({{"code", -32000}, {"message", "too many concurrent sends"}})) << answer.dump();
    }
  }
  // These requests run while the eight sends are still held, so each needs a thread that the sends
  // have not taken.
  const auto health = app.request("GET", "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->head.status, 200);
  const auto api = app.request("GET", "/api/v1/integrations", {{"Authorization", "Bearer " + app.access_token("u")}});
  ASSERT_TRUE(api);
  EXPECT_EQ(api->head.status, 200);
  EXPECT_EQ(mcp.rpc("initialize")["result"]["serverInfo"]["name"], "vexo-agent");

  // Must come before the joins, since the held senders can't finish until the model continues.
  gate.release();
  for (auto& sender : senders) sender.join();
  ASSERT_EQ(answers.size(), 20u);
  int answered = 0;
  // A refusal carries "error" and no "result", so this counts the sends that ran: 20 - 12 = 8.
  for (const auto& answer : answers) answered += answer.contains("result") ? 1 : 0;
  EXPECT_EQ(answered, 8);
}

}  // namespace
}  // namespace vexo::test::e2e
