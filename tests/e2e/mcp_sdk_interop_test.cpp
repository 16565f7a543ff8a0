// The built executable against the official MCP client and reference server (the node packages under
// tests/mcp_interop, installed by scripts/deps.sh): the client reaches the local endpoint only with the local
// token and from no foreign page, then connects and uses the "vexo" tool; the reference server, added through
// the API, offers its tools through the endpoint and the "mcp" tool, and is reconnected after a restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "e2e/fake_completions.hpp"
#include "e2e/reference_mcp_server.hpp"
#include "e2e/running_app.hpp"
#include "platform/process.hpp"
#include "support/free_port.hpp"
#include "support/temp_dir.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;
namespace proc = platform::process;

const std::filesystem::path kInteropDir = VEXO_MCP_INTEROP_DIR;

std::string interop_read(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

::testing::AssertionResult interop_installed() {
  if (std::filesystem::exists(kInteropDir / "node_modules" / "@modelcontextprotocol" / "sdk") &&
      std::filesystem::exists(kInteropDir / "node_modules" / "@modelcontextprotocol" / "server-everything")) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the node packages of " << kInteropDir << " are missing: run scripts/deps.sh";
}

// Runs the official client with a plan (see sdk_client.mjs) and returns its report, or {"run_failure": ...}.
Json run_sdk_client(const Json& plan) {
  TempDir scratch;
  scratch.write("plan.json", plan.dump());
  proc::Command command;
  command.program = "node";
  command.args = {(kInteropDir / "sdk_client.mjs").string(), (scratch.path() / "plan.json").string()};
  command.cwd = kInteropDir;
  auto child = proc::Process::spawn(command);
  if (!child) return Json{{"run_failure", child.error().message()}};
  auto output = child->read_until_exit({.max_bytes = 1 << 20, .timeout = std::chrono::seconds(180)});
  if (!output) return Json{{"run_failure", output.error().message()}};
  const Json report = Json::parse(output->out, nullptr, false);
  if (!output->status.success() || report.is_discarded()) {
    return Json{{"run_failure", "exit " + std::to_string(output->status.code.value_or(-1))},
                {"stdout", output->out},
                {"stderr", output->err}};
  }
  return report;
}

// The first text block of a tool result.
std::string first_text(const Json& result) {
  if (!result.is_object() || !result.contains("content") || result["content"].empty()) return {};
  return result["content"][0].value("text", "");
}

bool has_name(const Json& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

struct Endpoint {
  const RunningApp& app;
  std::string token;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(app.port()) + "/agent/mcp"; }
  // A plan with the local token (and any further headers).
  Json plan(const std::vector<Json>& steps, Json headers = Json::object()) const {
    headers["Authorization"] = "Bearer " + token;
    return Json{{"url", url()}, {"headers", headers}, {"steps", steps}};
  }
  static Json call(const std::string& name, const Json& arguments) {
    return Json{{"call", name}, {"arguments", arguments}};
  }
};

ProviderProfile interop_profile(const FakeCompletions& model) {
  return ProviderProfile{
      .provider = "deepseek", .api_key = "sk-e2e-interop", .model = "deepseek-chat", .base_url = model.base_url()};
}

TEST(McpSdkInteropTest, TheOfficialClientIsRefusedWithoutTheTokenAndUsesTheVexoTool) {
  ASSERT_TRUE(interop_installed());
  FakeCompletions model(CompletionScript{.prompt_marker = "sdk-question",
                                         .answer_preface = "",
                                         .tool_calls = {},
                                         .answer_deltas = {"the ", "answer"},
                                         .hold = nullptr,
                                         .hold_pause = std::chrono::milliseconds(300)});
  RunningApp app(interop_profile(model));
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  const Endpoint endpoint{app, interop_read(app.data_dir() / ".agent-mcp-token")};
  ASSERT_EQ(endpoint.token.size(), 64u);

  // Refusals, each before anything runs.
  const Json send = Endpoint::call("vexo", {{"resource", "chat"}, {"action", "send"}, {"message", "sdk-question"}});
  struct Refusal {
    const char* what;
    Json plan;
    int status;
  };
  const Refusal refusals[] = {
      {"no token", Json{{"url", endpoint.url()}, {"steps", Json::array({send})}}, 401},
      {"wrong token",
       Json{{"url", endpoint.url()},
            {"headers", {{"Authorization", "Bearer " + std::string(64, '0')}}},
            {"steps", Json::array({send})}},
       401},
      {"foreign origin", endpoint.plan({send}, {{"Origin", "https://evil.example"}}), 403},
  };
  for (const auto& refusal : refusals) {
    const Json report = run_sdk_client(refusal.plan);
    EXPECT_EQ(report.value("connected", true), false) << refusal.what << ": " << report.dump();
    EXPECT_EQ(report.value("status", 0), refusal.status) << refusal.what << ": " << report.dump();
  }
  EXPECT_TRUE(model.server().requests().empty());

  const Json report = run_sdk_client(endpoint.plan({
      Json{{"list", true}},
      send,
      Endpoint::call(
          "vexo", {{"resource", "chat"}, {"action", "send"}, {"message", "sdk-question again"}, {"session_id", "sdk"}}),
      Endpoint::call("vexo", {{"resource", "sdk"}, {"action", "history"}}),
      Endpoint::call("vexo", {{"resource", "sessions"}, {"action", "list"}}),
      Endpoint::call("vexo", {{"resource", "sdk"}, {"action", "reset"}}),
      Endpoint::call("vexo", {{"resource", "sdk"}, {"action", "history"}}),
      Endpoint::call("vexo", {{"action", "emit"}, {"source", "sdk.ping"}, {"payload", {{"n", 1}}}}),
  }));
  ASSERT_EQ(report.value("connected", false), true) << report.dump();
  ASSERT_FALSE(report.contains("failed")) << report.dump();
  EXPECT_EQ(report["server"]["name"], "vexo-agent");
  EXPECT_EQ(report["protocolVersion"], "2025-03-26");
  const Json& steps = report["steps"];
  ASSERT_EQ(steps.size(), 8u) << report.dump();

  ASSERT_FALSE(steps[0].empty());
  EXPECT_EQ(steps[0].back(), "vexo");
  EXPECT_TRUE(has_name(steps[0], "mcp"));
  EXPECT_EQ(first_text(steps[1]), "the answer") << steps[1].dump();
  EXPECT_EQ(steps[1].value("isError", true), false);
  EXPECT_EQ(first_text(steps[2]), "the answer") << steps[2].dump();

  const Json history = Json::parse(first_text(steps[3]), nullptr, false);
  ASSERT_TRUE(history.is_array() && history.size() >= 2u) << steps[3].dump();
  EXPECT_EQ(history.front()["content"], "sdk-question again");
  EXPECT_EQ(history.back()["content"], "the answer");
  EXPECT_NE(first_text(steps[4]).find("mcp-sdk"), std::string::npos) << steps[4].dump();
  EXPECT_EQ(first_text(steps[5]), "Session 'sdk' reset");
  EXPECT_EQ(Json::parse(first_text(steps[6]), nullptr, false), Json::array()) << steps[6].dump();
  EXPECT_EQ(first_text(steps[7]), "Event 'sdk.ping' emitted");

  // Both sends reached the model, each as its own conversation.
  EXPECT_EQ(model.chat_requests().size(), 2u);
}

TEST(McpSdkInteropTest, TheReferenceServerAddedThroughTheApiServesTheOfficialClient) {
  ASSERT_TRUE(interop_installed());
  FakeCompletions model(CompletionScript{.prompt_marker = "unused",
                                         .answer_preface = "",
                                         .tool_calls = {},
                                         .answer_deltas = {"unused"},
                                         .hold = nullptr,
                                         .hold_pause = std::chrono::milliseconds(300)});
  RunningApp app(interop_profile(model));
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  const Endpoint endpoint{app, interop_read(app.data_dir() / ".agent-mcp-token")};
  const ReferenceMcpServer reference(test::free_port());
  ASSERT_TRUE(reference.ready()) << "the reference server did not listen on port " << reference.port();

  const std::vector<net::HttpHeader> bearer = {{"Authorization", "Bearer " + app.access_token("user-e2e")}};
  auto created = app.request("POST", "/api/v1/integrations", bearer,
                             Json{{"name", "Everything"}, {"serverUrl", reference.url()}}.dump());
  ASSERT_TRUE(created && created->head.status == 200) << (created ? created->body : created.error().message);
  const std::string id = Json::parse(created->body)["integration"]["id"];
  auto connected = app.request("POST", "/api/v1/integrations/" + id + "/connect", bearer);
  ASSERT_TRUE(connected);
  ASSERT_EQ(Json::parse(connected->body, nullptr, false).value("success", false), true) << connected->body;

  const Json used = run_sdk_client(endpoint.plan({
      Json{{"list", true}},
      Endpoint::call("mcp__everything__echo", {{"message", "hi"}}),
      Endpoint::call("mcp", {{"server", "everything"}, {"resource", "get-sum"}, {"a", 2}, {"b", 3}}),
      Endpoint::call("mcp__everything__get-tiny-image", Json::object()),
  }));
  ASSERT_EQ(used.value("connected", false), true) << used.dump();
  ASSERT_FALSE(used.contains("failed")) << used.dump();
  const Json& steps = used["steps"];
  EXPECT_TRUE(has_name(steps[0], "mcp__everything__echo")) << steps[0].dump();
  EXPECT_TRUE(has_name(steps[0], "mcp__everything__get-sum")) << steps[0].dump();
  EXPECT_EQ(steps[0].back(), "vexo");
  EXPECT_EQ(first_text(steps[1]), "Echo: hi") << steps[1].dump();
  EXPECT_EQ(first_text(steps[2]), "The sum of 2 and 3 is 5.") << steps[2].dump();
  // The image block is left out: what reaches the caller is text only, without the picture's data.
  const Json& image = steps[3];
  ASSERT_TRUE(image.contains("content")) << image.dump();
  for (const auto& block : image["content"]) EXPECT_EQ(block["type"], "text") << image.dump();
  EXPECT_NE(first_text(image).find("MCP logo"), std::string::npos) << image.dump();
  EXPECT_EQ(image.dump().find("iVBORw0KGgo"), std::string::npos);

  auto disabled = app.request("PUT", "/api/v1/integrations/" + id, bearer, R"({"isEnabled":false})");
  ASSERT_TRUE(disabled && disabled->head.status == 200);
  const Json after_disable = run_sdk_client(endpoint.plan({Json{{"list", true}}}));
  ASSERT_EQ(after_disable.value("connected", false), true) << after_disable.dump();
  EXPECT_FALSE(has_name(after_disable["steps"][0], "mcp__everything__echo")) << after_disable.dump();
  auto enabled = app.request("PUT", "/api/v1/integrations/" + id, bearer, R"({"isEnabled":true})");
  ASSERT_TRUE(enabled && enabled->head.status == 200);

  // After a restart the start-up task reconnects the integration and records it.
  ASSERT_TRUE(app.restart()) << app.error() << "\n" << app.output_tail();
  Json listed;
  for (int i = 0; i < 60; ++i) {
    listed = run_sdk_client(endpoint.plan({Json{{"list", true}}}));
    if (listed.value("connected", false) && has_name(listed["steps"][0], "mcp__everything__echo")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(has_name(listed["steps"][0], "mcp__everything__echo")) << listed.dump() << "\n" << app.output_tail();
  auto row = app.request("GET", "/api/v1/integrations/" + id, bearer);
  ASSERT_TRUE(row);
  EXPECT_EQ(Json::parse(row->body, nullptr, false).value("connectionStatus", ""), "connected") << row->body;
  const Json again = run_sdk_client(endpoint.plan({Endpoint::call("mcp__everything__echo", {{"message", "again"}})}));
  EXPECT_EQ(first_text(again["steps"][0]), "Echo: again") << again.dump();
}

}  // namespace
}  // namespace vexo::test::e2e
