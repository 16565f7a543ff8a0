// Chat in a real browser against the built program and a fake model service: what the page draws of a
// streamed reply, of a tool call, of a stopped run and of a run that outlives a reload, and what the server
// did meanwhile (the file the tool wrote, the run it cancelled, the reply it stored).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"
#include "support/temp_dir.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Releases a held stream once the flow has written the file, or when the test ends.
std::jthread release_when_present(StreamGate& gate, std::filesystem::path file) {
  return std::jthread([&gate, file = std::move(file)](std::stop_token stop) {
    while (!stop.stop_requested() && !std::filesystem::exists(file)) std::this_thread::sleep_for(50ms);
    gate.release();
  });
}

std::string web_chat_read(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(WebUiChatTest, RepliesToolCardsStopAndAReloadDuringAStream) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  TempDir scratch;
  const auto note = scratch.path() / "notes" / "note.txt";

  StreamGate rich_gate;
  CompletionScript rich;
  rich.prompt_marker = "marker-rich";
  rich.answer_deltas = {"Here is the **plan**.\n\n", "First paragraph with `inline code`.\n\n",
                        "- one\n- two\n- three\n\n", "```python\nprint('hi')\n```\n\n", "The end."};
  rich.hold = &rich_gate;
  rich.deltas_after_hold = {""};

  CompletionScript tool;
  tool.prompt_marker = "marker-tool";
  tool.answer_preface = "Saving. ";
  tool.tool_calls = {
      {"call_web_write",
       "os",
       {{"resource", "file"}, {"action", "write"}, {"path", note.string()}, {"content", "buy oat milk\n"}}}};
  tool.answer_deltas = {"Saved the note."};
  StreamGate tool_gate;
  tool.hold = &tool_gate;
  tool.deltas_after_hold = {""};

  StreamGate stop_gate;
  CompletionScript slow;
  slow.prompt_marker = "marker-stop";
  slow.answer_deltas = {"Starting a very long answer"};
  slow.hold = &stop_gate;

  StreamGate reload_gate;
  CompletionScript reload;
  reload.prompt_marker = "marker-reload";
  reload.answer_deltas = {"Still working on it"};
  reload.hold = &reload_gate;
  reload.deltas_after_hold = {" and", " still", " going", " strong."};
  reload.after_hold_pause = 700ms;

  FakeCompletions model({rich, tool, slow, reload});
  RunningApp app(
      ProviderProfile{.api_key = "sk-web-0123456789", .model = "deepseek-chat", .base_url = model.base_url()});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, kWebEmail, kWebPassword), "");
  auto rich_release = release_when_present(rich_gate, scratch.path() / "rich-seen");
  auto tool_release = release_when_present(tool_gate, scratch.path() / "tool-seen");
  auto reload_release = release_when_present(reload_gate, scratch.path() / "reloaded");

  const Json report = run_web_flow("chat", app, {kWebEmail, kWebPassword, scratch.path().string()});
  stop_gate.release();
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();
  EXPECT_EQ(report["pageErrors"], Json::array());

  // The reply arrived in several chunks and was drawn as HTML, with no Markdown left in its text.
  EXPECT_GE(report["richChunks"].get<int>(), 2);
  const Json& drawn = report["rich"];
  // Once stored, the reply keeps the elements it was streamed into instead of being drawn again.
  EXPECT_EQ(drawn["drawnWhileStreaming"], true);
  EXPECT_EQ(drawn["strong"], 1);
  EXPECT_EQ(drawn["listItems"], 3);
  EXPECT_EQ(drawn["codeBlocks"], 1);
  EXPECT_EQ(drawn["copyButtons"], 1);
  EXPECT_GE(drawn["paragraphs"].get<int>(), 3);
  const std::string text = drawn["text"];
  EXPECT_EQ(text.find("**"), std::string::npos) << text;
  EXPECT_EQ(text.find('`'), std::string::npos) << text;
  EXPECT_NE(text.find("print('hi')"), std::string::npos) << text;

  // While the run was live, its card and both texts showed. Their order is not fixed: a tool event does not
  // flush text still held in the 75 ms batching window, so text from just before a call may follow its card.
  const Json& live = report["toolReplyOrder"];
  EXPECT_EQ(std::count(live.begin(), live.end(), Json("tool")), 1) << live;
  const std::string live_text = live.dump();
  EXPECT_NE(live_text.find("Saving."), std::string::npos) << live;
  EXPECT_NE(live_text.find("Saved the note."), std::string::npos) << live;

  // The tool ran on the server and its card shows the result.
  EXPECT_EQ(web_chat_read(note), "buy oat milk\n");
  EXPECT_EQ(report["toolCard"]["status"], "done");
  EXPECT_FALSE(report["toolCard"]["output"].get<std::string>().empty());

  // Stop cancelled the run on the server, and the composer took text again.
  EXPECT_EQ(report["stopEnabled"], true);
  EXPECT_EQ(report["composerAfterStop"], "still usable");
  EXPECT_NE(app.output().find("cancelled agent run"), std::string::npos) << app.output_tail();

  // After the reload the run showed as running with Stop disabled, then completed and was stored whole.
  EXPECT_EQ(report["stopDisabledAfterReload"], true);
  EXPECT_EQ(report["reloadCompleted"], true);
  EXPECT_NE(report["afterReload"].get<std::string>().find("strong."), std::string::npos) << report["afterReload"];
  const std::string token = app.access_token("web-user");
  const auto stored = app.api_get("/chats/" + report["reloadSession"].get<std::string>() + "/messages", token);
  ASSERT_TRUE(stored.has_value());
  EXPECT_NE(stored->body.find("Still working on it and still going strong."), std::string::npos) << stored->body;
}

}  // namespace
}  // namespace vexo::test::e2e
