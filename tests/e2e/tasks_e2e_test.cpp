// Scheduled tasks through the built executable: a task created through the API that never ran is run by the
// scheduler's first pass (its answer streamed to the UI, its run closed in the history), and a run started by
// hand answers at once while the command still runs, then tells the UI with "task_complete".
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "e2e/fake_completions.hpp"
#include "e2e/running_app.hpp"
#include "e2e/ui_socket.hpp"
#include "support/temp_dir.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

constexpr const char* kUserId = "user-e2e";

struct TasksApp {
  explicit TasksApp(const FakeCompletions& model)
      : app(ProviderProfile{.provider = "deepseek",
                            .api_key = "sk-e2e-tasks",
                            .model = "deepseek-chat",
                            .base_url = model.base_url()}) {}

  ::testing::AssertionResult start() {
    if (!app.ok()) return ::testing::AssertionFailure() << app.error() << "\n" << app.output_tail();
    token = app.access_token(kUserId);
    if (token.empty()) return ::testing::AssertionFailure() << "no access token from settings.json";
    ui.emplace(app.ws_url());
    if (!ui->ok()) return ::testing::AssertionFailure() << ui->error() << "\n" << app.output_tail();
    if (!ui->sign_in(token)) return ::testing::AssertionFailure() << "no auth_ok:\n" << ui->describe();
    return ::testing::AssertionSuccess();
  }

  // The answer's status and parsed body (null when the request failed).
  std::pair<int, Json> call(const std::string& method, const std::string& path, const std::string& body = "") const {
    auto answer = app.request(method, "/api/v1" + path, {{"Authorization", "Bearer " + token}}, body);
    if (!answer) return {-1, Json()};
    return {answer->head.status, Json::parse(answer->body, nullptr, false)};
  }
  Json history(const std::string& task) const { return call("GET", "/tasks/" + task + "/history").second; }

  RunningApp app;
  std::string token;
  std::optional<UiSocket> ui;
};

TEST(TasksEndToEndTest, ATaskThatNeverRanRunsAtTheSchedulersFirstPass) {
  FakeCompletions model(CompletionScript{.prompt_marker = "cron-marker-51c",
                                         .answer_preface = "",
                                         .tool_calls = {},
                                         .answer_deltas = {"morning ", "report"},
                                         .hold = nullptr,
                                         .hold_pause = std::chrono::milliseconds(300)});
  TasksApp tasks(model);
  ASSERT_TRUE(tasks.start());

  // Due once a day at 09:00: with no last run it is due at once, whatever the hour.
  const auto [created, task] = tasks.call("POST", "/tasks",
                                          Json{{"name", "daily-report"},
                                               {"schedule", "0 0 9 * * *"},
                                               {"taskType", "agent"},
                                               {"message", "cron-marker-51c: write the report"}}
                                              .dump());
  ASSERT_EQ(created, 200) << task.dump();
  EXPECT_TRUE(task["lastRun"].is_null());

  // The first pass comes 10 s after start; a loaded machine gets a generous bound.
  std::string streamed;
  const auto last_delta = tasks.ui->read_until(
      [&](const Json& frame) {
        if (frame.value("type", "") != "chat_stream" || frame["data"].value("session_id", "") != "cron-daily-report") {
          return false;
        }
        streamed += frame["data"].value("content", "");
        return streamed == "morning report";
      },
      std::chrono::seconds(150));
  ASSERT_TRUE(last_delta) << streamed << "\n" << tasks.ui->describe() << "\n" << tasks.app.output_tail();

  Json runs;
  for (int i = 0; i < 300; ++i) {
    runs = tasks.history("daily-report")["history"];
    if (runs.is_array() && !runs.empty() && !runs[0]["finishedAt"].is_null()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(runs.size(), 1u) << runs.dump();
  EXPECT_FALSE(runs[0]["finishedAt"].is_null()) << runs.dump();
  EXPECT_EQ(runs[0]["success"], true);
  EXPECT_EQ(runs[0]["output"], "morning report");
  EXPECT_TRUE(runs[0]["error"].is_null());
  const auto [read, after] = tasks.call("GET", "/tasks/daily-report");
  ASSERT_EQ(read, 200);
  EXPECT_EQ(after["runCount"], 1);
  EXPECT_FALSE(after["lastRun"].is_null());
  EXPECT_TRUE(after["lastError"].is_null());
  ASSERT_EQ(model.chat_requests().size(), 1u);
}

TEST(TasksEndToEndTest, ARunStartedByHandAnswersAtOnceAndTellsTheUiWhenItEnds) {
  FakeCompletions model(CompletionScript{.prompt_marker = "unused",
                                         .answer_preface = "",
                                         .tool_calls = {},
                                         .answer_deltas = {"unused"},
                                         .hold = nullptr,
                                         .hold_pause = std::chrono::milliseconds(300)});
  TasksApp tasks(model);
  ASSERT_TRUE(tasks.start());
  TempDir scratch;
  const auto go = scratch.path() / "go";

  // The command waits for the test, so the answer cannot have waited for it. It then prints 200 three-byte
  // characters (600 bytes). Disabled, so the scheduler leaves it alone; a run by hand goes ahead anyway.
  const std::string command = "while [ ! -e '" + go.string() +
                              "' ]; do sleep 0.1; done; i=0; while [ $i -lt 200 ]; do printf '\\342\\202\\254'; "
                              "i=$((i+1)); done";
  const auto [created, task] = tasks.call("POST", "/tasks",
                                          Json{{"name", "euro-signs"},
                                               {"schedule", "@daily"},
                                               {"taskType", "bash"},
                                               {"command", command},
                                               {"enabled", false}}
                                              .dump());
  ASSERT_EQ(created, 200) << task.dump();

  const auto [status, started] = tasks.call("POST", "/tasks/euro-signs/run");
  ASSERT_EQ(status, 200) << started.dump();
  EXPECT_EQ(started["success"], true);
  EXPECT_EQ(started["message"], "Task execution started");
  const Json open_runs = tasks.history("euro-signs")["history"];
  ASSERT_EQ(open_runs.size(), 1u) << open_runs.dump();
  EXPECT_EQ(open_runs[0]["id"], started["historyId"]);
  EXPECT_TRUE(open_runs[0]["finishedAt"].is_null());

  scratch.write("go", "");
  const auto done = tasks.ui->read_until([](const Json& frame) { return frame.value("type", "") == "task_complete"; });
  ASSERT_TRUE(done) << tasks.ui->describe() << "\n" << tasks.app.output_tail();
  const Json& data = (*done)["data"];
  EXPECT_EQ(data["task"], "euro-signs");
  EXPECT_EQ(data["success"], true);
  std::string euros;
  for (int i = 0; i < 166; ++i) euros += "\u20ac";
  EXPECT_EQ(data["output"], euros);  // 498 bytes: the 167th sign would end past byte 500

  // The history keeps the whole output; the task records the run.
  std::string all_euros = euros;
  for (int i = 166; i < 200; ++i) all_euros += "\u20ac";
  Json runs;
  for (int i = 0; i < 300; ++i) {
    runs = tasks.history("euro-signs")["history"];
    if (runs.is_array() && runs.size() == 1 && !runs[0]["finishedAt"].is_null()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(runs.size(), 1u) << runs.dump();
  EXPECT_EQ(runs[0]["success"], true);
  EXPECT_EQ(runs[0]["output"], all_euros);
  const auto [read, after] = tasks.call("GET", "/tasks/euro-signs");
  ASSERT_EQ(read, 200);
  EXPECT_EQ(after["runCount"], 1);
  EXPECT_EQ(after["enabled"], false);
}

}  // namespace
}  // namespace vexo::test::e2e
