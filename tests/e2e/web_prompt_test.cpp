// The prompt window's page in a real browser: signed out it stays where it is and says where to sign in, a
// sign-in in another page lets it go on, the question goes to the model with the prompt window's system text,
// and its answer streams in below the input, inside the window's height.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

TEST(WebUiPromptTest, AQuestionGetsItsStreamedAnswer) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  StreamGate gate;
  CompletionScript script;
  script.prompt_marker = "marker-prompt";
  script.answer_deltas = {"The capital of France ", "is **Paris**."};
  script.hold = &gate;
  script.deltas_after_hold = {""};
  FakeCompletions model(script);
  RunningApp app(
      ProviderProfile{.api_key = "sk-web-0123456789", .model = "deepseek-chat", .base_url = model.base_url()});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, "ada@example.com", "correct horse 1!"), "");
  std::jthread release([&gate](std::stop_token stop) {
    while (!stop.stop_requested() && !gate.wait_until_held(std::chrono::milliseconds(100))) {
    }
    gate.release();
  });

  const Json report = run_web_flow("prompt", app, {"ada@example.com", "correct horse 1!"});
  gate.release();
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();
  EXPECT_EQ(report["signedOutNotice"], "Sign in to Vexo in the main window to ask from here.");
  EXPECT_EQ(report["pathWhileSignedOut"], "/prompt");
  EXPECT_EQ(report["answer"], "The capital of France is Paris.");
  EXPECT_EQ(report["answerInsideWindow"], true);
  EXPECT_GE(report["streamEvents"].get<int>(), 2);
  EXPECT_EQ(report["inputAfterEscape"], "");
  EXPECT_EQ(report["answersAfterEscape"], 0);

  // The model got the question together with the prompt window's system text.
  const auto requests = model.chat_requests();
  ASSERT_FALSE(requests.empty());
  const std::string sent = requests.front()["messages"].dump();
  EXPECT_NE(sent.find("What is the capital of France? marker-prompt"), std::string::npos) << sent;
  EXPECT_NE(sent.find("quick prompt window"), std::string::npos) << sent;
}

}  // namespace
}  // namespace vexo::test::e2e
