// A role's automation writing into the role's chat while the chat is open in a real browser: the message the
// scheduler's run stored shows on the page through the server's chat_message event, without a reload.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <thread>

#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"
#include "support/temp_dir.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

TEST(WebUiRoleAutomationTest, AnAutomationMessageShowsInTheOpenRoleChat) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  TempDir scratch;
  CompletionScript script;
  script.prompt_marker = "marker-automation-9";
  script.answer_deltas = {"Inbox checked."};
  FakeCompletions model(script);
  RunningApp app(
      ProviderProfile{.api_key = "sk-web-automation-0123", .model = "deepseek-chat", .base_url = model.base_url()});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, kWebEmail, kWebPassword), "");
  const std::string token = sign_in_token(app, kWebEmail, kWebPassword);
  ASSERT_FALSE(token.empty());
  const auto made =
      app.api_send("POST", "/roles", Json{{"roleMd", "---\nname: Scout\n---\n\nYou scout.\n"}}.dump(), token);
  ASSERT_TRUE(made.has_value());
  ASSERT_EQ(made->head.status, 200) << made->body;
  const std::string role_id = Json::parse(made->body)["role"]["id"];

  // The binding is added only once the chat is open, so nothing but a live event can bring its message.
  std::string binding_error;
  std::jthread scheduler([&](std::stop_token stop) {
    while (!stop.stop_requested() && !std::filesystem::exists(scratch.path() / "chat-open")) {
      std::this_thread::sleep_for(50ms);
    }
    if (stop.stop_requested()) return;
    const Json binding{{"bindingName", "tick"},
                       {"triggerType", "schedule"},
                       {"triggerConfig", {{"cron", "* * * * *"}}},
                       {"activities", {{{"id", "t"}, {"intent", "marker-automation-9: check the inbox"}}}}};
    const auto added = app.api_send("POST", "/roles/" + role_id + "/workflows", binding.dump(), token);
    if (!added || added->head.status != 200) binding_error = added ? added->body : added.error().message;
  });

  const Json report = run_web_flow("role_automation", app, {kWebEmail, kWebPassword, "Scout", scratch.path().string()});
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << binding_error << "\n" << app.output_tail();
  EXPECT_EQ(binding_error, "");
  EXPECT_EQ(report["pageErrors"], Json::array());
  EXPECT_EQ(report["reloads"], 0);
  const std::string session = "role:" + role_id + ":web";
  ASSERT_FALSE(report["chatMessageSessions"].empty());
  EXPECT_EQ(report["chatMessageSessions"][0], session);

  // What the page shows is what the server stored in the role's chat.
  const auto stored = app.api_get("/chats/" + session + "/messages", token);
  ASSERT_TRUE(stored.has_value());
  const Json messages = Json::parse(stored->body)["messages"];
  bool stored_answer = false;
  for (const auto& message : messages) {
    stored_answer = stored_answer || message.value("content", "").find("Inbox checked.") != std::string::npos;
  }
  EXPECT_TRUE(stored_answer) << stored->body;
}

}  // namespace
}  // namespace vexo::test::e2e
