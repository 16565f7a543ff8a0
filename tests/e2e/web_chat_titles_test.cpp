// Chat titles in a real browser: after the first reply a chat is named, on the server, after the first line
// of its first message (at most 60 characters, never half a character), whether it had no title yet or the
// server's "New Chat"; a title given while the reply ran is kept.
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

std::string chat_titles_stored(const RunningApp& app, const std::string& chat) {
  const auto answer = app.api_get("/chats/" + chat, app.access_token("web-user"));
  if (!answer || answer->head.status != 200) return "(no chat " + chat + ")";
  return Json::parse(answer->body).value("title", std::string("(no title)"));
}

TEST(WebUiChatTitlesTest, AChatIsNamedAfterItsFirstLineUnlessItWasNamedMeanwhile) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  TempDir scratch;
  StreamGate gate;
  CompletionScript held;
  held.prompt_marker = "marker-title-rename";
  held.answer_deltas = {"Holding on"};
  held.hold = &gate;
  // Every other prompt gets the fake's short plain answer.
  FakeCompletions model(held);
  RunningApp app(
      ProviderProfile{.api_key = "sk-web-0123456789", .model = "deepseek-chat", .base_url = model.base_url()});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, kWebEmail, kWebPassword), "");
  const std::string token = app.access_token("web-user");
  const auto created = app.api_call("POST", "/chats", token, std::string("{}"));
  ASSERT_TRUE(created && created->head.status == 200) << (created ? created->body : created.error().message);
  const std::string new_chat = Json::parse(created->body)["id"];
  ASSERT_EQ(chat_titles_stored(app, new_chat), "New Chat");

  // 58 letters and three characters outside the Basic Multilingual Plane: the title keeps two of them whole.
  const std::string letters = "Summarise the quarterly results for the board meeting, ok";
  ASSERT_EQ(letters.size(), 57u);
  const std::string long_line = letters + "!\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80 tail";

  std::jthread release([&](std::stop_token stop) {
    while (!stop.stop_requested() && !std::filesystem::exists(scratch.path() / "renamed")) {
      std::this_thread::sleep_for(50ms);
    }
    gate.release();
  });
  const Json report =
      run_web_flow("chat_titles", app, {kWebEmail, kWebPassword, scratch.path().string(), new_chat, long_line});
  release.request_stop();
  release.join();
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();
  EXPECT_EQ(report["pageErrors"], Json::array());

  EXPECT_EQ(chat_titles_stored(app, report["first"]), "Plan the trip to Lisbon");
  EXPECT_EQ(report["firstShown"]["heading"], "Plan the trip to Lisbon");
  EXPECT_EQ(report["firstShown"]["renameLabel"], "Rename Plan the trip to Lisbon");

  const std::string long_title = letters + "!\xF0\x9F\x98\x80\xF0\x9F\x98\x80";
  EXPECT_EQ(chat_titles_stored(app, report["long"]), long_title);
  EXPECT_EQ(report["longShown"], long_title);

  // The title given during the reply stayed, and the page sent no title of its own for that chat.
  EXPECT_EQ(chat_titles_stored(app, report["renamed"]), "My own name");
  EXPECT_EQ(chat_titles_stored(app, new_chat), "Budget for the new office");
  Json puts_for_renamed = Json::array();
  for (const auto& put : report["puts"]) {
    if (put["chat"] == report["renamed"]) puts_for_renamed.push_back(put["body"]);
  }
  EXPECT_EQ(puts_for_renamed, Json::array({Json{{"title", "My own name"}}})) << report["puts"].dump(2);
}

}  // namespace
}  // namespace vexo::test::e2e
