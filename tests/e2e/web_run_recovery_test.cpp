// Runs that end although the page missed their end, in a real browser: the server restarts during a reply,
// and the hub drops the end of a reply for the page's connection (events_lost). Either way the page asks the
// server whether the chat still runs (check_stream), stops showing it as running on "idle", and the composer
// works at once; the server holds what the page then shows.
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

// Waits for the flow's signal file (or the end of the test) on a thread of its own, then acts.
template <typename Action>
std::jthread run_recovery_when_present(std::filesystem::path file, Action action) {
  return std::jthread([file = std::move(file), action = std::move(action)](std::stop_token stop) mutable {
    while (!stop.stop_requested() && !std::filesystem::exists(file)) std::this_thread::sleep_for(50ms);
    if (!stop.stop_requested()) action();
  });
}

Json run_recovery_stored(const RunningApp& app, const std::string& chat) {
  const auto answer = app.api_get("/chats/" + chat + "/messages", app.access_token("web-user"));
  if (!answer || answer->head.status != 200) return Json::array();
  Json out = Json::array();
  const Json body = Json::parse(answer->body);
  for (const auto& message : body["messages"]) {
    out.push_back(message["role"].get<std::string>() + ": " + message["content"].get<std::string>());
  }
  return out;
}

TEST(WebUiRunRecoveryTest, ARunCutOffByARestartOrByLostEventsEndsOnThePage) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  TempDir scratch;

  StreamGate restart_gate;
  CompletionScript restart;
  restart.prompt_marker = "marker-restart";
  restart.answer_deltas = {"Half an answer"};
  restart.hold = &restart_gate;

  CompletionScript after;
  after.prompt_marker = "marker-after";
  after.answer_deltas = {"Back again."};

  StreamGate lost_gate;
  CompletionScript lost;
  lost.prompt_marker = "marker-lost";
  lost.answer_deltas = {"The first half"};
  lost.hold = &lost_gate;
  lost.deltas_after_hold = {" and the second half."};

  FakeCompletions model({restart, after, lost});
  RunningApp app(
      ProviderProfile{.api_key = "sk-web-0123456789", .model = "deepseek-chat", .base_url = model.base_url()});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, kWebEmail, kWebPassword), "");

  bool restarted = false;
  auto restarter = run_recovery_when_present(scratch.path() / "restart-now", [&] { restarted = app.restart(); });
  auto releaser = run_recovery_when_present(scratch.path() / "lost-release", [&] { lost_gate.release(); });
  const Json report = run_web_flow("run_recovery", app, {kWebEmail, kWebPassword, scratch.path().string()});
  restarter.request_stop();
  restarter.join();
  releaser.request_stop();
  releaser.join();
  restart_gate.release();
  ASSERT_TRUE(restarted) << app.error() << "\n" << app.output_tail();
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();
  EXPECT_EQ(report["pageErrors"], Json::array());

  // After the restart the page asked about the chat shown as running and the new server said "idle".
  EXPECT_GE(report["restartChecks"].get<int>(), 1) << report.dump(2);
  EXPECT_GE(report["restartIdleAnswers"].get<int>(), 1) << report.dump(2);
  // The composer sent the next message into the same chat, and it was answered and stored there.
  const Json restart_stored = run_recovery_stored(app, report["restartSession"].get<std::string>());
  ASSERT_GE(restart_stored.size(), 3u) << restart_stored.dump(2);
  EXPECT_EQ(restart_stored.front(), "user: Start something long marker-restart");
  EXPECT_EQ(restart_stored[restart_stored.size() - 2], "user: And now something short marker-after");
  EXPECT_EQ(restart_stored.back(), "assistant: Back again.");

  // The end of the second reply never reached the page; the lag notice made it ask, and it showed the
  // reply as stored.
  EXPECT_EQ(report["lost"]["dropped"], true) << report.dump(2);
  EXPECT_EQ(report["lost"]["injected"], true) << report.dump(2);
  EXPECT_GE(report["lost"]["checks"].get<int>(), 1) << report.dump(2);
  EXPECT_GE(report["lost"]["idleAnswers"].get<int>(), 1) << report.dump(2);
  EXPECT_EQ(report["lostReply"], "The first half and the second half.") << report.dump(2);
  EXPECT_EQ(run_recovery_stored(app, report["lostSession"].get<std::string>()),
            (Json::array({"user: Tell me everything marker-lost", "assistant: The first half and the second half."})));
}

}  // namespace
}  // namespace vexo::test::e2e
