// A narrow window (390 x 844) in a real browser: the chat page folds its chat list behind a button and keeps
// the composer and Send on screen; neither it (with a reply full of wide things) nor any management page is
// wider than the window.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

std::string narrow_repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A page fits: nothing sticks out sideways, and the thread (if any) does not scroll sideways.
void narrow_expect_fits(const Json& fit, const std::string& where) {
  EXPECT_EQ(fit["offenders"], Json::array()) << where << ": " << fit.dump(2);
  EXPECT_LE(fit["pageWidth"].get<int>(), fit["width"].get<int>()) << where << ": " << fit.dump(2);
  EXPECT_LE(fit["threadOverflow"].get<int>(), 0) << where << ": " << fit.dump(2);
}

TEST(WebUiNarrowTest, TheChatPageAndEveryManagementPageFitANarrowWindow) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  CompletionScript wide;
  wide.prompt_marker = "marker-wide";
  wide.answer_deltas = {"A long word: " + narrow_repeat("x", 200) + "\n\n",
                        "```\nwide_code_line(" + narrow_repeat("argument, ", 40) + ")\n```\n\n",
                        "| Column one | Column two | Column three | Column four | Column five | Column six |\n"
                        "|---|---|---|---|---|---|\n| " +
                            narrow_repeat("cell text that is long | ", 6) + "\n\n",
                        "https://example.invalid/" + narrow_repeat("path-segment/", 20) + "\n\n",
                        "The end of the wide reply."};
  FakeCompletions model(wide);
  RunningApp app(
      ProviderProfile{.api_key = "sk-web-0123456789", .model = "deepseek-chat", .base_url = model.base_url()});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, kWebEmail, kWebPassword), "");

  const Json report = run_web_flow("narrow", app, {kWebEmail, kWebPassword});
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();
  EXPECT_EQ(report["pageErrors"], Json::array());

  const Json& chat = report["chat"];
  narrow_expect_fits(chat["fit"], "chat page");
  EXPECT_EQ(chat["sendInWindow"], true);
  EXPECT_EQ(chat["composerInWindow"], true);
  EXPECT_EQ(chat["sidebarHidden"], true);
  EXPECT_EQ(chat["toggleVisible"], true);

  // Unfolded, the list is in the window and labelled as open; Escape folds it and gives focus back to its
  // button; Ctrl+K unfolds it to reach the filter.
  EXPECT_EQ(report["unfolded"]["expanded"], "true");
  EXPECT_EQ(report["unfolded"]["listInWindow"], true);
  narrow_expect_fits(report["unfolded"]["fit"], "chat page, list unfolded");
  EXPECT_EQ(report["focusAfterEscape"], "Chats");
  EXPECT_EQ(report["ctrlKUnfolds"], true);

  ASSERT_EQ(report["pages"].size(), 10u) << report.dump(2);
  for (const auto& [path, fit] : report["pages"].items()) narrow_expect_fits(fit, path);
}

}  // namespace
}  // namespace vexo::test::e2e
