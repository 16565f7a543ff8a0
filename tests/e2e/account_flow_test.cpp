// A first run through the built executable the way the web UI drives it: no token at first, the first
// administrator made through setup, a second account registered by that administrator, a sign-in, a chat on
// /ws, and a refresh that retires the old refresh token. Signing out is the client dropping its pair.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/ui_socket.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

// The answer's status and JSON body, or a failure naming what came back.
struct Reply {
  int status = 0;
  Json body;
};

class AccountFlow {
 public:
  explicit AccountFlow(const RunningApp& app) : app_(app) {}

  Reply call(const std::string& method, const std::string& path, const Json& body = nullptr,
             const std::optional<std::string>& token = std::nullopt) const {
    auto response = app_.api_send(method, path, body.is_null() ? std::string() : body.dump(), token);
    if (!response) {
      ADD_FAILURE() << method << " " << path << ": " << response.error().message;
      return {};
    }
    Reply reply{response->head.status, Json::parse(response->body, nullptr, false)};
    if (reply.body.is_discarded()) ADD_FAILURE() << method << " " << path << " answered " << response->body;
    return reply;
  }

 private:
  const RunningApp& app_;
};

TEST(AccountFlowTest, FirstRunSetupRegistrationSignInChatAndRefresh) {
  CompletionScript script;
  script.prompt_marker = "marker-acc1";
  script.answer_deltas = {"Hello, ", "new account."};
  FakeCompletions model(script);
  // The provider step: the chat test's seeded credential profile.
  RunningApp app(ProviderProfile{
      .provider = "deepseek", .api_key = "sk-e2e-acc", .model = "deepseek-chat", .base_url = model.base_url()});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  const AccountFlow flow(app);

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

  // A chat as the signed-in account, stored where the API shows it.
  const std::string session = "e2e-account-chat";
  {
    UiSocket ui(app.ws_url());
    ASSERT_TRUE(ui.ok()) << ui.error();
    ASSERT_TRUE(ui.sign_in(token)) << ui.describe();
    ASSERT_TRUE(ui.send("chat", {{"session_id", session}, {"prompt", "Say hello marker-acc1"}}));
    ASSERT_TRUE(ui.read_until_event("chat_complete", session)) << ui.describe() << app.output_tail();
  }
  const auto messages = flow.call("GET", "/chats/" + session + "/messages", nullptr, token);
  ASSERT_EQ(messages.status, 200);
  ASSERT_FALSE(messages.body["messages"].empty());
  EXPECT_EQ(messages.body["messages"].back()["content"], "Hello, new account.");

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
}

}  // namespace
}  // namespace vexo::test::e2e
