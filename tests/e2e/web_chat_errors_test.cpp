// Errors that stay, in a real browser: with no provider the page says so before anything is sent, and the
// server's answer to a message stays under it, with the message, after the run's end has reloaded the chat;
// Retry sends the same text. With a provider that refuses every call the stored message keeps its error too.
// The server's side: what the chats hold afterwards.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"
#include "support/fake_http_server.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

// The stored messages of a chat as role and content, oldest first.
std::vector<std::pair<std::string, std::string>> chat_errors_stored(const RunningApp& app, const std::string& chat) {
  const auto answer = app.api_get("/chats/" + chat + "/messages", app.access_token("web-user"));
  std::vector<std::pair<std::string, std::string>> out;
  if (!answer || answer->head.status != 200) return out;
  const Json body = Json::parse(answer->body);
  for (const auto& message : body["messages"]) {
    out.emplace_back(message["role"].get<std::string>(), message["content"].get<std::string>());
  }
  return out;
}

// The thread as the flow read it: author and text of each message, and whether it offered Retry.
std::vector<std::string> chat_errors_shown(const Json& thread) {
  std::vector<std::string> out;
  for (const auto& message : thread) {
    out.push_back(message["role"].get<std::string>() + (message["retry"].get<bool>() ? " [Retry]" : "") + ": " +
                  message["text"].get<std::string>());
  }
  return out;
}

TEST(WebUiChatErrorsTest, WithoutAProviderTheErrorStaysAndRetryAnswersOnceOneIsAdded) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  CompletionScript script;
  script.prompt_marker = "marker-retry";
  script.answer_deltas = {"Glad to help."};
  FakeCompletions model(script);
  RunningApp app(std::nullopt);
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, kWebEmail, kWebPassword), "");

  const std::string prompt = "Hello there marker-retry";
  const Json report = run_web_flow("chat_errors", app, {kWebEmail, kWebPassword, "none", prompt, model.base_url()});
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();
  EXPECT_EQ(report["pageErrors"], Json::array());

  // Before anything was sent: a notice that links to the providers' settings.
  EXPECT_NE(report["notice"]["text"].get<std::string>().find("No AI provider is set up"), std::string::npos);
  EXPECT_EQ(report["notice"]["link"], "/settings#providers-title");

  // After the failed run had ended: the message and, under it, the server's own words (as the run failed to
  // start, with the prefix of that kind of error) with Retry.
  EXPECT_EQ(report["completionsAfterError"], 1);
  EXPECT_EQ(chat_errors_shown(report["afterError"]),
            (std::vector<std::string>{
                "You: " + prompt,
                "Error [Retry]: request error: No AI providers configured. Add API keys in Settings > Providers.",
            }))
      << report.dump(2);

  // Retry sent the same text again, and with a provider now the answer replaced the error.
  EXPECT_EQ(report["promptsSent"], (Json::array({prompt, prompt})));
  EXPECT_EQ(chat_errors_shown(report["afterRetry"]),
            (std::vector<std::string>{"You: " + prompt, "Assistant: Glad to help."}))
      << report.dump(2);
  EXPECT_EQ(report["noticeGone"], true);

  // The failed run stored nothing, so the chat holds the message once, with its answer.
  const std::vector<std::pair<std::string, std::string>> expected{{"user", prompt}, {"assistant", "Glad to help."}};
  EXPECT_EQ(chat_errors_stored(app, report["session"].get<std::string>()), expected);
}

TEST(WebUiChatErrorsTest, AProviderThatRefusesLeavesTheStoredMessageWithItsError) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  FakeHttpServer refusing([](const RecordedRequest&) {
    return ScriptedResponse::text(401, R"({"error":{"message":"Invalid API key"}})", "application/json");
  });
  RunningApp app(
      ProviderProfile{.api_key = "sk-web-0123456789", .model = "deepseek-chat", .base_url = refusing.base_url()});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, kWebEmail, kWebPassword), "");

  const std::string prompt = "Are you there?";
  const Json report = run_web_flow("chat_errors", app, {kWebEmail, kWebPassword, "down", prompt});
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();
  EXPECT_EQ(report["pageErrors"], Json::array());

  const Json& after_error = report["afterError"];
  ASSERT_EQ(after_error.size(), 2u) << report.dump(2);
  EXPECT_EQ(after_error[0]["role"], "You");
  EXPECT_EQ(after_error[0]["text"], prompt);
  // The stored message is shown as stored (it has the server's id), and the error stays under it.
  EXPECT_TRUE(after_error[0]["id"].is_string()) << report.dump(2);
  EXPECT_EQ(after_error[1]["role"], "Error");
  EXPECT_EQ(after_error[1]["retry"], true);
  EXPECT_NE(after_error[1]["text"].get<std::string>().find("Invalid API key"), std::string::npos) << report.dump(2);

  // Retry sent the same text; it failed the same way, and the thread shows both stored messages and one error.
  EXPECT_EQ(report["promptsSent"], (Json::array({prompt, prompt})));
  const Json& after_retry = report["afterRetry"];
  ASSERT_EQ(after_retry.size(), 3u) << report.dump(2);
  EXPECT_EQ(after_retry[2]["role"], "Error");
  const std::vector<std::pair<std::string, std::string>> expected{{"user", prompt}, {"user", prompt}};
  EXPECT_EQ(chat_errors_stored(app, report["session"].get<std::string>()), expected);
}

}  // namespace
}  // namespace vexo::test::e2e
