// A first run through the built executable the way the web UI drives it, as one script: no token at first,
// the first administrator made through setup, a second account registered by that administrator, a sign-in;
// then a provider profile added through the API that is live at once (status, connection test, model listing,
// a changed model) and serves a chat on /ws, all in one process without a restart; last a refresh that
// retires the old refresh token. Signing out is the client dropping its pair. The provider key shows in no
// answer and nowhere in what the process prints at the debug level.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/ui_socket.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

constexpr const char* kFlowKey = "sk-flow-5c1f0b7e2a9d";

// The answer's status and JSON body.
struct Reply {
  int status = 0;
  Json body;
};

// Calls the local API; every answer is checked for the provider key on the way.
class FirstRunFlow {
 public:
  explicit FirstRunFlow(const RunningApp& app) : app_(app) {}

  Reply call(const std::string& method, const std::string& path, const Json& body = nullptr,
             const std::optional<std::string>& token = std::nullopt) const {
    auto response = app_.api_send(method, path, body.is_null() ? std::string() : body.dump(), token);
    if (!response) {
      ADD_FAILURE() << method << " " << path << ": " << response.error().message;
      return {};
    }
    EXPECT_EQ(response->body.find(kFlowKey), std::string::npos) << method << " " << path << ": " << response->body;
    Reply reply{response->head.status, Json::parse(response->body, nullptr, false)};
    if (reply.body.is_discarded()) ADD_FAILURE() << method << " " << path << " answered " << response->body;
    return reply;
  }

  // A call that must answer 200; its body.
  Json ok(const std::string& method, const std::string& path, const Json& body, const std::string& token) const {
    const auto reply = call(method, path, body, token);
    EXPECT_EQ(reply.status, 200) << method << " " << path << ": " << reply.body.dump() << "\n" << app_.output_tail();
    return reply.body;
  }

 private:
  const RunningApp& app_;
};

TEST(FirstRunFlowTest, SetupSignInProviderChatAndRefresh) {
  CompletionScript script;
  script.prompt_marker = "marker-pf42";
  script.answer_deltas = {"Hello ", "from the new profile."};
  FakeCompletions model(script);
  RunningApp app(std::nullopt, {"VEXO_LOG=debug"});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  const FirstRunFlow flow(app);

  // Before anyone holds a token.
  const auto config = flow.call("GET", "/auth/config");
  ASSERT_EQ(config.status, 200);
  EXPECT_EQ(config.body["requiresSetup"], true);

  const auto admin = flow.call("POST", "/setup/admin", {{"email", "root@example.com"}, {"password", "root pw"}});
  ASSERT_EQ(admin.status, 200) << admin.body.dump();
  const std::string admin_token = admin.body["token"];
  EXPECT_EQ(flow.call("POST", "/setup/complete", nullptr, admin_token).body, (Json{{"success", true}}));
  EXPECT_EQ(flow.call("GET", "/auth/config").body["requiresSetup"], false);

  const Json ann{{"email", "ann@example.com"}, {"password", "ann pw"}, {"name", "Ann"}};
  const auto anonymous = flow.call("POST", "/auth/register", ann);
  EXPECT_EQ(anonymous.status, 403);
  EXPECT_EQ(anonymous.body, (Json{{"error", "a signed-in user is required"}}));
  const auto registered = flow.call("POST", "/auth/register", ann, admin_token);
  ASSERT_EQ(registered.status, 200) << registered.body.dump();
  EXPECT_EQ(registered.body["refreshToken"].get<std::string>().size(), 64u);

  const auto login = flow.call("POST", "/auth/login", {{"email", "ann@example.com"}, {"password", "ann pw"}});
  ASSERT_EQ(login.status, 200) << login.body.dump();
  const std::string token = login.body["token"];
  const std::string refresh_token = login.body["refreshToken"];
  const auto me = flow.call("GET", "/user/me", nullptr, token);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["email"], "ann@example.com");
  EXPECT_EQ(me.body["name"], "Ann");
  EXPECT_EQ(me.body["role"], "user");

  // A fresh installation has no provider; a profile created through the API is live at once.
  const Json before = flow.ok("GET", "/agent/status", nullptr, token);
  EXPECT_EQ(before["status"], "no_providers");
  EXPECT_EQ(before["providers"], 0);

  const Json created = flow.ok(
      "POST", "/providers",
      {{"name", "DeepSeek"}, {"provider", "deepseek"}, {"apiKey", kFlowKey}, {"baseUrl", model.base_url()}}, token);
  ASSERT_TRUE(created.contains("id")) << created.dump();
  const std::string id = created["id"];
  EXPECT_EQ(created["isActive"], true);
  const Json after = flow.ok("GET", "/agent/status", nullptr, token);
  EXPECT_EQ(after["status"], "ready");
  EXPECT_EQ(after["providers"], 1);

  const Json tested = flow.ok("POST", "/providers/" + id + "/test", nullptr, token);
  EXPECT_EQ(
      tested,
      (Json{{"message", "Connection successful — provider responded"}, {"provider", "deepseek"}, {"success", true}}));
  const auto probes = model.server().requests();
  ASSERT_FALSE(probes.empty());
  EXPECT_EQ(probes.back().header("Authorization"), std::string("Bearer ") + kFlowKey);
  const Json probe = Json::parse(probes.back().body);
  EXPECT_EQ(probe["messages"].back()["content"], "Say OK");
  EXPECT_EQ(probe["max_completion_tokens"], 16);

  const Json listed = flow.ok("GET", "/models", nullptr, token);
  ASSERT_TRUE(listed["models"].contains("deepseek")) << listed.dump();
  std::string chosen;
  for (const auto& entry : listed["models"]["deepseek"]) {
    if (entry["id"] != "deepseek-chat") chosen = entry["id"];
  }
  ASSERT_FALSE(chosen.empty()) << listed["models"]["deepseek"].dump();
  const Json updated = flow.ok("PUT", "/providers/" + id, {{"model", chosen}}, token);
  EXPECT_EQ(updated["model"], chosen);

  // A chat as the signed-in account runs on the new profile's chosen model and is stored where the API shows it.
  const std::string session = "e2e-first-run-chat";
  {
    UiSocket ui(app.ws_url());
    ASSERT_TRUE(ui.ok()) << ui.error();
    ASSERT_TRUE(ui.sign_in(token)) << ui.describe();
    ASSERT_TRUE(ui.send("chat", {{"session_id", session}, {"prompt", "Say hello marker-pf42"}}));
    ASSERT_TRUE(ui.read_until_event("chat_complete", session)) << ui.describe() << app.output_tail();
    std::string streamed;
    for (const auto& frame : ui.session_frames(session)) {
      EXPECT_NE(frame.value("type", ""), "chat_error") << ui.describe();
      if (frame.value("type", "") == "chat_stream") streamed += frame["data"].value("content", "");
    }
    EXPECT_EQ(streamed, "Hello from the new profile.");
  }
  const auto chats = model.chat_requests();
  ASSERT_FALSE(chats.empty());
  EXPECT_EQ(chats.front()["model"], chosen);
  const Json messages = flow.ok("GET", "/chats/" + session + "/messages", nullptr, token);
  ASSERT_FALSE(messages["messages"].empty());
  EXPECT_EQ(messages["messages"].back()["content"], "Hello from the new profile.");
  EXPECT_EQ(flow.ok("GET", "/providers", nullptr, token)["profiles"].size(), 1u);

  // Refresh: a new pair, the old refresh token is spent, the new access token opens the socket.
  const auto refreshed = flow.call("POST", "/auth/refresh", {{"refreshToken", refresh_token}});
  ASSERT_EQ(refreshed.status, 200) << refreshed.body.dump();
  EXPECT_NE(refreshed.body["refreshToken"], refresh_token);
  const auto reused = flow.call("POST", "/auth/refresh", {{"refreshToken", refresh_token}});
  EXPECT_EQ(reused.status, 401);
  EXPECT_EQ(reused.body, (Json{{"error", "invalid or expired token"}}));
  UiSocket again(app.ws_url());
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(again.sign_in(refreshed.body["token"].get<std::string>())) << again.describe();

  EXPECT_EQ(app.terminate().code, 0) << app.output_tail();
  EXPECT_EQ(app.output().find(kFlowKey), std::string::npos);
  EXPECT_NE(app.output().find("DEBUG"), std::string::npos);  // the debug level was on
}

}  // namespace
}  // namespace vexo::test::e2e
