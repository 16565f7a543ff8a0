// What a message offers, in a real browser, checked against what the server stored: the time of each message,
// the tokens a reply used and, after a reload, the stored estimate; Copy of a whole message; Regenerate, which
// replaces the last reply on the server; Export of the chat as Markdown; "Jump to latest" while a reply streams
// below the part being read; right-to-left text laid out by its own direction.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"
#include "support/temp_dir.hpp"
#include "support/utc_time.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// A Unix second as JavaScript's Date.toISOString() writes it.
std::string message_tools_iso(std::int64_t seconds) { return utc_text(seconds, "%Y-%m-%dT%H:%M:%S.000Z"); }

TEST(WebUiMessageToolsTest, TimesTokensCopyRegenerateExportJumpAndDirection) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  TempDir scratch;
  CompletionScript extra;
  extra.prompt_marker = "marker-extra";
  extra.answer_deltas = {"Here is the **answer**.", " It has two sentences."};

  StreamGate long_gate;
  CompletionScript long_reply;
  long_reply.prompt_marker = "marker-long";
  for (int i = 1; i <= 60; ++i) {
    long_reply.answer_deltas.push_back("Paragraph " + std::to_string(i) + " of a long answer.\n\n");
  }
  long_reply.hold = &long_gate;
  long_reply.deltas_after_hold = {"The end of the long answer."};

  CompletionScript rtl;
  rtl.prompt_marker = "marker-rtl";
  rtl.answer_deltas = {"Fine, thanks."};

  FakeCompletions model({extra, long_reply, rtl});
  RunningApp app(
      ProviderProfile{.api_key = "sk-web-0123456789", .model = "deepseek-chat", .base_url = model.base_url()});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, kWebEmail, kWebPassword), "");

  std::jthread release([&](std::stop_token stop) {
    while (!stop.stop_requested() && !std::filesystem::exists(scratch.path() / "long-release")) {
      std::this_thread::sleep_for(50ms);
    }
    long_gate.release();
  });
  const Json report = run_web_flow("message_tools", app, {kWebEmail, kWebPassword, scratch.path().string()});
  release.request_stop();
  release.join();
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();
  EXPECT_EQ(report["pageErrors"], Json::array());

  const std::string prompt = "What is the answer? marker-extra";
  const std::string reply = "Here is the **answer**. It has two sentences.";
  const auto answer =
      app.api_get("/chats/" + report["session"].get<std::string>() + "/messages", app.access_token("web-user"));
  ASSERT_TRUE(answer && answer->head.status == 200);
  const Json stored = Json::parse(answer->body)["messages"];

  // Regenerate edited the prompt to its own text, which dropped the first reply on the server, and sent the
  // prompt again: the chat holds the prompt, the prompt of the new run, and the new reply only.
  const Json& before = report["before"];
  ASSERT_EQ(before.size(), 2u) << report.dump(2);
  ASSERT_EQ(stored.size(), 3u) << stored.dump(2);
  EXPECT_EQ(stored[0]["id"], before[0]["id"]);
  EXPECT_EQ(stored[0]["content"], prompt);
  EXPECT_EQ(stored[1]["role"], "user");
  EXPECT_EQ(stored[1]["content"], prompt);
  EXPECT_EQ(stored[2]["role"], "assistant");
  EXPECT_EQ(stored[2]["content"], reply);
  EXPECT_NE(stored[2]["id"], before[1]["id"]);
  EXPECT_EQ(report["promptsSent"], (Json::array({prompt, prompt})));
  std::vector<std::string> shown;
  for (const auto& message : report["afterRegenerate"]) shown.push_back(message["id"].get<std::string>());
  EXPECT_EQ(shown, (std::vector<std::string>{stored[0]["id"], stored[1]["id"], stored[2]["id"]}));

  // Times: the stored second, in the machine-readable attribute, with the full date on hover.
  const std::string year = message_tools_iso(stored[0]["createdAt"].get<std::int64_t>()).substr(0, 4);
  for (const char* key : {"userTime", "userTimeAfterReload"}) {
    EXPECT_EQ(report[key]["datetime"], message_tools_iso(stored[0]["createdAt"].get<std::int64_t>())) << key;
    EXPECT_NE(report[key]["title"].get<std::string>().find(year), std::string::npos) << report[key];
    EXPECT_FALSE(report[key]["text"].get<std::string>().empty());
  }
  EXPECT_TRUE(report["replyTime"]["datetime"].is_string());

  // Tokens: the sum of the run's usage events (two, handed to the page by the flow, as a provider that counts
  // tokens has the server send them), kept once the stored reply replaced the streamed one; after the reload
  // the stored estimate, marked as one.
  EXPECT_EQ(report["usage"], "300 tokens in, 42 out") << report.dump(2);
  ASSERT_TRUE(stored[2]["tokenEstimate"].is_number()) << stored[2].dump();
  EXPECT_EQ(report["estimate"],
            "about " + std::to_string(stored[2]["tokenEstimate"].get<std::int64_t>()) + " tokens (estimate)");
  EXPECT_FALSE(report["estimateHint"].get<std::string>().empty());

  // Copy takes the whole message as written.
  EXPECT_EQ(report["copied"], reply);

  // The export holds the chat under its title, each message under who wrote it.
  const std::string exported = report["exported"];
  // A file name has no "?" (nor any other character a file system refuses).
  EXPECT_EQ(report["exportName"], "What is the answer marker-extra.md");
  EXPECT_EQ(exported.rfind("# What is the answer? marker-extra\n\n## You · ", 0), 0u) << exported;
  EXPECT_NE(exported.find("\n\n" + prompt + "\n\n## You · "), std::string::npos) << exported;
  EXPECT_NE(exported.find("\n\n## Assistant · "), std::string::npos) << exported;
  EXPECT_NE(exported.find("\n\n" + reply + "\n"), std::string::npos) << exported;

  EXPECT_EQ(report["atBottom"], true);
  EXPECT_EQ(report["rtlPrompt"], (Json{{"dir", "auto"}, {"direction", "rtl"}}));
  EXPECT_EQ(report["ltrReply"], (Json{{"dir", "auto"}, {"direction", "ltr"}}));
}

}  // namespace
}  // namespace vexo::test::e2e
