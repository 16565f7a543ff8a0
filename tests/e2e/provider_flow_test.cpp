// The provider steps of the scripted flow through the built program: a fresh installation has no provider;
// a profile created through the API is live at once (status, connection test, model listing), its model is
// changed, and a chat then runs on it, all in one process, without a restart. The key never shows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/ui_socket.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

constexpr const char* kFlowUser = "user-provider-flow";
constexpr const char* kFlowKey = "sk-flow-5c1f0b7e2a9d";

// The answer's JSON body, or a failed assertion with what came back.
Json flow_json(const std::expected<net::HttpResponse, net::HttpError>& answer, const RunningApp& app) {
  EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().message);
  if (!answer) return nullptr;
  EXPECT_EQ(answer->head.status, 200) << answer->body << "\n" << app.output_tail();
  EXPECT_EQ(answer->body.find(kFlowKey), std::string::npos) << answer->body;
  auto body = Json::parse(answer->body, nullptr, false);
  EXPECT_FALSE(body.is_discarded()) << answer->body;
  return body;
}

TEST(ProviderFlowEndToEndTest, AProfileAddedThroughTheApiServesTheNextChat) {
  CompletionScript script;
  script.prompt_marker = "marker-pf42";
  script.answer_deltas = {"Hello ", "from the new profile."};
  FakeCompletions model(script);
  RunningApp app(std::nullopt, {"VEXO_LOG=debug"});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  const std::string token = app.access_token(kFlowUser);
  ASSERT_FALSE(token.empty());

  const Json before = flow_json(app.api_get("/agent/status", token), app);
  EXPECT_EQ(before["status"], "no_providers");
  EXPECT_EQ(before["providers"], 0);

  const Json created = flow_json(
      app.api_send(
          "POST", "/providers",
          Json{{"name", "DeepSeek"}, {"provider", "deepseek"}, {"apiKey", kFlowKey}, {"baseUrl", model.base_url()}}
              .dump(),
          token),
      app);
  ASSERT_TRUE(created.contains("id"));
  const std::string id = created["id"];
  EXPECT_EQ(created["isActive"], true);
  const Json after = flow_json(app.api_get("/agent/status", token), app);
  EXPECT_EQ(after["status"], "ready");
  EXPECT_EQ(after["providers"], 1);

  const Json tested = flow_json(app.api_send("POST", "/providers/" + id + "/test", "", token), app);
  EXPECT_EQ(
      tested,
      (Json{{"message", "Connection successful — provider responded"}, {"provider", "deepseek"}, {"success", true}}));
  const auto probes = model.server().requests();
  ASSERT_FALSE(probes.empty());
  EXPECT_EQ(probes.back().header("Authorization"), std::string("Bearer ") + kFlowKey);
  const Json probe = Json::parse(probes.back().body);
  EXPECT_EQ(probe["messages"].back()["content"], "Say OK");
  EXPECT_EQ(probe["max_completion_tokens"], 16);

  const Json listed = flow_json(app.api_get("/models", token), app);
  ASSERT_TRUE(listed["models"].contains("deepseek")) << listed.dump();
  std::string chosen;
  for (const auto& entry : listed["models"]["deepseek"]) {
    if (entry["id"] != "deepseek-chat") chosen = entry["id"];
  }
  ASSERT_FALSE(chosen.empty()) << listed["models"]["deepseek"].dump();

  const Json updated = flow_json(app.api_send("PUT", "/providers/" + id, Json{{"model", chosen}}.dump(), token), app);
  EXPECT_EQ(updated["model"], chosen);

  UiSocket ui(app.ws_url());
  ASSERT_TRUE(ui.ok()) << ui.error();
  ASSERT_TRUE(ui.sign_in(token)) << ui.describe();
  const std::string session = "e2e-provider-flow";
  ASSERT_TRUE(ui.send("chat", {{"session_id", session}, {"prompt", "Say hello marker-pf42"}}));
  ASSERT_TRUE(ui.read_until_event("chat_complete", session)) << ui.describe() << app.output_tail();
  std::string streamed;
  for (const auto& frame : ui.session_frames(session)) {
    EXPECT_NE(frame.value("type", ""), "chat_error") << ui.describe();
    if (frame.value("type", "") == "chat_stream") streamed += frame["data"].value("content", "");
  }
  EXPECT_EQ(streamed, "Hello from the new profile.");
  const auto chats = model.chat_requests();
  ASSERT_FALSE(chats.empty());
  EXPECT_EQ(chats.front()["model"], chosen);

  const Json profiles = flow_json(app.api_get("/providers", token), app);
  EXPECT_EQ(profiles["profiles"].size(), 1u);
  (void)app.terminate();
  EXPECT_EQ(app.output().find(kFlowKey), std::string::npos);
  EXPECT_NE(app.output().find("DEBUG"), std::string::npos);  // the debug level was on
}

}  // namespace
}  // namespace vexo::test::e2e
