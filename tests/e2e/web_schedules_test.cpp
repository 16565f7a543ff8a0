// Schedules in a real browser: the task made, switched off, rescheduled and run on the page is the row the
// server holds, with the run in its history; the run's end reached the page as a "task_complete" frame; the
// task deleted there is gone; a schedule the server cannot read, a command task without a command and a
// second task of a taken name stored nothing, each refused in words; the form says when a new task first
// runs; and the heartbeat instructions are the file's text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"
#include "support/temp_dir.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

TEST(WebUiSchedulesTest, TaskMadeSwitchedRescheduledRunAndHeartbeatSaved) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  // Named inside the test: the test files are compiled in batches, where file-level names would meet.
  const std::string email = "ada@example.com";
  const std::string password = "correct horse 1!";
  TempDir scratch;
  RunningApp app(std::nullopt);
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, email, password), "");

  const Json report = run_web_flow("schedules", app, {email, password, scratch.path().string()});
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();

  EXPECT_EQ(report["refusal"], "validation error: Invalid cron expression: 'every night at 2'");
  EXPECT_EQ(report["firstRunHint"],
            "When on, a new task runs for the first time within a minute, not at its first scheduled time (unless its "
            "schedule names a year still to come); after that it runs as scheduled.");
  const Json refused_empty{{"message", "Write the command this task runs."}, {"focused", true}};
  EXPECT_EQ(report["emptyCommand"], Json::array({refused_empty, refused_empty})) << report.dump(2);
  EXPECT_EQ(report["duplicate"], "A task named “nightly-export” already exists.");
  EXPECT_EQ(report["storedSchedule"], "0 0 2 * * * 2099");
  EXPECT_EQ(report["runOutput"], "ran-by-hand");
  EXPECT_EQ(report["runCount"], 1);
  EXPECT_EQ(report["notice"], "“nightly-export” finished: ran-by-hand");
  EXPECT_EQ(report["taskComplete"],
            Json::array({Json{{"task", "nightly-export"}, {"success", true}, {"output", "ran-by-hand"}}}));
  EXPECT_EQ(report["tasks"], Json::array({"nightly-export"}));
  EXPECT_EQ(report["pageErrors"], Json::array());

  const auto login = app.api_send("POST", "/auth/login", Json{{"email", email}, {"password", password}}.dump(), {});
  ASSERT_TRUE(login.has_value());
  const std::string token = Json::parse(login->body)["token"];

  // The only task is the one made on the page, as the page left it.
  const auto listed = app.api_get("/tasks", token);
  ASSERT_TRUE(listed.has_value());
  const Json page = Json::parse(listed->body);
  ASSERT_EQ(page["total"], 1) << listed->body;
  const Json& task = page["tasks"][0];
  EXPECT_EQ(task["name"], "nightly-export");
  EXPECT_EQ(task["schedule"], "0 30 3 * * 1-5 2099");
  EXPECT_EQ(task["taskType"], "bash");
  EXPECT_EQ(task["command"],
            "while [ ! -e '" + (scratch.path() / "go").string() + "' ]; do sleep 0.1; done; printf ran-by-hand");
  EXPECT_EQ(task["enabled"], false);
  EXPECT_EQ(task["runCount"], 1);
  EXPECT_TRUE(task["lastError"].is_null());

  const auto runs = app.api_get("/tasks/nightly-export/history", token);
  ASSERT_TRUE(runs.has_value());
  const Json history = Json::parse(runs->body)["history"];
  ASSERT_EQ(history.size(), 1u) << runs->body;
  EXPECT_EQ(history[0]["success"], true);
  EXPECT_EQ(history[0]["output"], "ran-by-hand");
  EXPECT_FALSE(history[0]["finishedAt"].is_null());

  std::ifstream file(app.data_dir() / "HEARTBEAT.md", std::ios::binary);
  std::ostringstream heartbeat;
  heartbeat << file.rdbuf();
  EXPECT_EQ(heartbeat.str(), "Look at the inbox at noon.\nSay nothing when nothing is new.");
}

}  // namespace
}  // namespace vexo::test::e2e
