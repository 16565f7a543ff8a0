/*
 * Checks how phrases such as "in 5 minutes" become one-shot cron expressions, and how the event
 * tool creates, lists, pauses, runs and deletes scheduled tasks. Calls go through execute with
 * JSON input, and the tests then read cron_jobs and cron_history directly to confirm what was
 * stored. Tasks live in the database, not in the tool object, so several tools over one pool see
 * the same tasks. Most expectations depend on a fixed local time; the test of the machine's zone
 * uses the real clock instead.
 */
#include "tools/event_tool/event_tool.hpp"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "common/cron.hpp"
#include "common/zone.hpp"
#include "support/migrated_db.hpp"
#include "support/temp_dir.hpp"

namespace vexo::tools::event_tool {
namespace {

using Json = nlohmann::json;

// 15 December 2026, 20:45:07 local time.
const date::local_seconds kNow = date::local_days(date::year(2026) / 12 / 15) + std::chrono::hours(20) +
                                 std::chrono::minutes(45) + std::chrono::seconds(7);

class EventToolTest : public ::testing::Test {
 protected:
  // The clock is pinned to kNow so that an "at" phrase gives an exact expression: "in 10 minutes"
  // from 20:45:07 is 20:55:07, stored as "7 55 20 15 12 * 2026".
  EventTool tool() const {
    return EventTool(db_.pool(), [] { return kNow; });
  }
  ToolResult call(const EventTool& event, const Json& input) const { return event.execute({}, input, {}); }
  // Builds a new tool for each call, which works because the tasks are kept in the fixture's
  // database.
  ToolResult call(const Json& input) const { return call(tool(), input); }

  test::MigratedDb db_;
};

// The fields are second, minute, hour, day, month, weekday and year. Ninety seconds after 20:45:07
// is 20:46:37, hence "37 46 20", and four hours roll over midnight into the 16th. Case, outer
// spaces and a missing "in" do not matter, and a negative amount gives a moment in the past. Day
// units, "hrs", "mins", number words, a missing unit and an amount too large to represent give no
// expression, although "hourly" counts as hours.
TEST(RelativeToCronTest, UnitsSpansAndTheOneShotForm) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"in 10 minutes", "7 55 20 15 12 * 2026"},
      {"in 90 seconds", "37 46 20 15 12 * 2026"},
      {"5 MIN", "7 50 20 15 12 * 2026"},
      {"  in 4 hours ", "7 45 0 16 12 * 2026"},
      {"in 1 h", "7 45 21 15 12 * 2026"},
      {"in 3 hr", "7 45 23 15 12 * 2026"},
      {"in 30 s", "37 45 20 15 12 * 2026"},
      {"in 20 sec", "27 45 20 15 12 * 2026"},
      {"in 2 hourly", "7 45 22 15 12 * 2026"},
      {"in -5 minutes", "7 40 20 15 12 * 2026"},
      {"in 17 days", std::nullopt},
      {"in 2 hrs", std::nullopt},
      {"in 5 mins", std::nullopt},
      {"in 1 day", std::nullopt},
      {"in five minutes", std::nullopt},
      {"in 5", std::nullopt},
      {"in 9999999999999999 hours", std::nullopt},
  };
  for (const auto& [at, expected] : cases) EXPECT_EQ(relative_to_cron(at, kNow), expected) << at;
}

TEST(RelativeToCronTest, TheSchedulerFiresTheOneShotOnceAtTheAskedMomentInEachZone) {
  // In UTC this is 16 December 2026, 19:45:07, but in Tokyo it is already 04:45:07 on the 17th, so
  // the expressions differ in hour and day while all must name the same instant two minutes later.
  const std::int64_t now = 1'797'450'307;  // an instant; each zone has its own wall clock for it
  for (const char* name : {"America/New_York", "Asia/Tokyo", "UTC"}) {
    const auto* zone = common::zone::find_zone(name);
    ASSERT_NE(zone, nullptr) << name;
    const auto local = zone->to_local(date::sys_seconds(std::chrono::seconds(now)));
    const auto cron = relative_to_cron("in 2 minutes", local);
    ASSERT_TRUE(cron) << name;
    const auto schedule = common::cron::parse(*cron);
    ASSERT_TRUE(schedule) << *cron;
    // The search starts an hour early so that an expression matching too soon, for instance at the
    // current time, would be caught.
    EXPECT_EQ(common::cron::next_after(*schedule, now - 3600, zone), now + 120) << name << ": " << *cron;
    // next_after looks strictly past the given second, so starting at the firing itself shows that
    // the year field allows no repeat.
    EXPECT_EQ(common::cron::next_after(*schedule, now + 120, zone), std::nullopt) << name;
  }
}

TEST_F(EventToolTest, AnAtTaskUnderTheMachinesZoneFiresTwoMinutesOnOnce) {
  for (const char* tz : {"America/New_York", "Asia/Tokyo"}) {
    // Must be in place before the tool is used, and stay until machine_zone is read below, so that
    // the expression is written and evaluated in the same zone.
    test::EnvGuard zone_guard("TZ", tz);
    const EventTool event(db_.pool());  // the machine's clock and zone
    // Both rounds share one database and task names are unique there, so each zone needs its own
    // name.
    const std::string name = std::string("soon-") + tz;
    // The tool reads the real clock at some moment between the two readings, so the firing can
    // only be pinned to the range from before + 120 to after + 120.
    const std::int64_t before =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_FALSE(
        call(event, {{"action", "create"}, {"name", name}, {"at", "in 2 minutes"}, {"command", "true"}}).is_error);
    const std::int64_t after =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto schedule = common::cron::parse(db_.value("SELECT schedule FROM cron_jobs WHERE name = '" + name + "'"));
    ASSERT_TRUE(schedule) << tz;
    const auto* zone = common::zone::machine_zone();
    const auto fires = common::cron::next_after(*schedule, before - 1, zone);
    ASSERT_TRUE(fires) << tz;
    EXPECT_GE(*fires, before + 120) << tz;
    EXPECT_LE(*fires, after + 120) << tz;
    EXPECT_EQ(common::cron::next_after(*schedule, *fires, zone), std::nullopt) << tz;
  }
}

TEST_F(EventToolTest, DescriptionAndSchemaAreTheModelsFixedTexts) {
  const EventTool event = tool();
  // The sizes count bytes, so even a small change of wording in these texts has to be matched
  // here.
  EXPECT_EQ(event.description().size(), 800u);
  const Json schema = event.schema();
  EXPECT_EQ(schema["properties"]["cron"]["description"].get<std::string>().size(), 135u);
  EXPECT_EQ(schema["properties"]["at"]["description"].get<std::string>().size(), 114u);
  EXPECT_EQ(schema["required"], Json::array({"action"}));
  EXPECT_FALSE(event.requires_approval_for({{"action", "run"}}));
}

TEST_F(EventToolTest, ActionsAnswerTheirTextsAndWriteTheTable) {
  struct Case {
    Json input;
    ToolResult expected;
  };
  // The cases run in order against one table, so ids and later answers depend on the rows before
  // them; refused creates use up no id. When both times are given, cron wins over at, and an empty
  // cron counts as absent. An unknown task type is stored as it is and refused only when run.
  // Pausing an unknown name still answers ok, while deleting or running one is an error.
  const std::vector<Case> cases = {
      {{{"action", "list"}}, ToolResult::ok("No scheduled tasks.")},
      {{{"name", "x"}}, ToolResult::error("Failed to parse input: missing field `action`")},
      {{{"action", "stop"}, {"name", "x"}},
       ToolResult::error("Unknown action: stop. Available: create, list, delete, pause, resume, run, history")},
      {{{"action", "pause"}}, ToolResult::error("name is required")},
      {{{"action", "create"}, {"name", ""}}, ToolResult::error("name is required")},
      {{{"action", "create"}, {"name", "a"}},
       ToolResult::error("Either 'cron' or 'at' is required. Use cron: \"0 30 9 * * *\" or at: \"in 5 minutes\".")},
      {{{"action", "create"}, {"name", "a"}, {"at", "in 1 day"}},
       ToolResult::error("Could not parse 'in 1 day'. Use format like 'in 5 minutes', 'in 1 hour', 'in 30 seconds'.")},
      {{{"action", "create"}, {"name", "a"}, {"cron", "61 * * * * *"}, {"command", "true"}},
       ToolResult::error("Invalid cron expression: '61 * * * * *'")},
      {{{"action", "create"}, {"name", "a"}, {"cron", "0 0 2 * * *"}},
       ToolResult::error("command is required for bash tasks")},
      {{{"action", "create"}, {"name", "backup"}, {"cron", "0 0 2 * * *"}, {"at", "in 5 minutes"}, {"command", "true"}},
       ToolResult::ok("Created scheduled task 'backup' (id=1): 0 0 2 * * * (bash)")},
      {{{"action", "create"}, {"name", "remind"}, {"cron", ""}, {"at", "in 10 minutes"}, {"task_type", "agent"}},
       ToolResult::ok("Created scheduled task 'remind' (id=2): 7 55 20 15 12 * 2026 (agent)")},
      {{{"action", "create"}, {"name", "odd"}, {"cron", "@daily"}, {"task_type", "shell"}, {"command", "true"}},
       ToolResult::ok("Created scheduled task 'odd' (id=3): @daily (shell)")},
      {{{"action", "create"}, {"name", "odd"}, {"cron", "@daily"}, {"command", "true"}},
       ToolResult::error("Failed to create task: database error: UNIQUE constraint failed: cron_jobs.name")},
      {{{"action", "pause"}, {"name", "backup"}}, ToolResult::ok("Paused task: backup")},
      {{{"action", "pause"}, {"name", "ghost"}}, ToolResult::ok("Paused task: ghost")},
      {{{"action", "delete"}, {"name", "ghost"}}, ToolResult::error("Task 'ghost' not found")},
      {{{"action", "run"}, {"name", "ghost"}}, ToolResult::error("Task 'ghost' not found")},
      {{{"action", "history"}, {"name", "backup"}}, ToolResult::ok("No execution history for 'backup'.")},
      {{{"action", "run"}, {"name", "remind"}},
       ToolResult::error("Task 'remind' failed:\nNo prompt configured for agent task")},
      {{{"action", "run"}, {"name", "odd"}}, ToolResult::error("Task 'odd' failed:\nUnknown task type: shell")},
  };
  const EventTool event = tool();
  for (const auto& c : cases) {
    const auto result = call(event, c.input);
    EXPECT_EQ(result, c.expected) << c.input << ": " << result.content;
  }
  // An agent task created without a prompt stores an empty message, whereas the bash task below
  // stores NULL.
  EXPECT_EQ(db_.value("SELECT command || '|' || task_type || '|' || IFNULL(message, 'NULL') || '|' || enabled "
                      "FROM cron_jobs WHERE name = 'remind'"),
            "|agent||1");
  EXPECT_EQ(db_.value("SELECT IFNULL(message, 'NULL') || '|' || enabled FROM cron_jobs WHERE name = 'backup'"),
            "NULL|0");
  // Rows made in quick succession can share a creation second. Spreading them by id, with id 1 on
  // 1 January and id 3 on 3 January, fixes the order of the list, which shows the newest first.
  db_.exec("UPDATE cron_jobs SET created_at = '2026-01-0' || id || ' 00:00:00'");
  // The cases above left backup paused, so the list that follows also proves that it is enabled
  // again.
  EXPECT_EQ(call(event, {{"action", "resume"}, {"name", "backup"}}), ToolResult::ok("Resumed task: backup"));
  EXPECT_EQ(call(event, {{"action", "list"}}),
            ToolResult::ok("3 scheduled tasks:\n- odd [enabled] (shell) \u2014 @daily\n- remind [enabled] (agent) "
                           "\u2014 7 55 20 15 12 * 2026\n- backup [enabled] (bash) \u2014 0 0 2 * * *"));
  EXPECT_EQ(call(event, {{"action", "delete"}, {"name", "odd"}}), ToolResult::ok("Deleted task: odd"));
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM cron_jobs"), "2");
}

TEST_F(EventToolTest, ARunWaitsForTheCommandClosesItsHistoryRowAndShowsInTheHistory) {
  const EventTool event = tool();
  ASSERT_FALSE(
      call(event, {{"action", "create"}, {"name", "hi"}, {"cron", "0 0 2 * * *"}, {"command", "echo hi"}}).is_error);
  ASSERT_FALSE(
      call(event,
           {{"action", "create"}, {"name", "bad"}, {"cron", "0 0 2 * * *"}, {"command", "echo oops >&2; exit 3"}})
          .is_error);
  EXPECT_EQ(call(event, {{"action", "run"}, {"name", "hi"}}), ToolResult::ok("Task 'hi' executed successfully:\nhi\n"));
  // The exit code 3 makes this a failure, and the error stream is added under its own label after
  // the empty standard output.
  EXPECT_EQ(call(event, {{"action", "run"}, {"name", "bad"}}),
            ToolResult::error("Task 'bad' failed:\n\n[stderr] oops\n"));
  // Failed runs are counted just as successful ones are, but only a failure fills last_error.
  EXPECT_EQ(db_.value("SELECT run_count || '|' || IFNULL(last_error, 'NULL') FROM cron_jobs WHERE name = 'hi'"),
            "1|NULL");
  EXPECT_EQ(db_.value("SELECT run_count || '|' || last_error FROM cron_jobs WHERE name = 'bad'"),
            "1|\n[stderr] oops\n");
  // A row without finished_at is a run still open; both runs, the failed one included, must have
  // closed theirs.
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM cron_history WHERE finished_at IS NULL"), "0");
  EXPECT_EQ(db_.value("SELECT success || '|' || output || '|' || IFNULL(error, 'NULL') FROM cron_history h "
                      "JOIN cron_jobs j ON j.id = h.job_id WHERE j.name = 'hi'"),
            "1|hi\n|NULL");
  EXPECT_EQ(call(event, {{"action", "run"}, {"name", "hi"}}).is_error, false);
  // The stored output keeps its final newline, which is why a blank line separates the entries.
  // The failed run below shows only a dash, not its error text.
  EXPECT_EQ(call(event, {{"action", "history"}, {"name", "hi"}}),
            ToolResult::ok("History for 'hi':\n- [OK] hi\n\n- [OK] hi\n"));
  EXPECT_EQ(call(event, {{"action", "history"}, {"name", "bad"}}), ToolResult::ok("History for 'bad':\n- [FAIL] -"));
}

TEST_F(EventToolTest, AgentTasksAnswerTheDeliberationOrItsFailure) {
  std::vector<std::string> prompts;
  // Each use gives a new tool whose runner notes the prompt it receives and returns the fixed
  // answer. The list is captured by reference and so gathers prompts across tools, while the
  // answer is copied into the runner.
  auto with_runner = [&](std::expected<std::string, std::string> answer) {
    return tool().with_runner([&prompts, answer](std::string_view prompt, std::stop_token) {
      prompts.emplace_back(prompt);
      return answer;
    });
  };
  ASSERT_FALSE(call({{"action", "create"},
                     {"name", "check"},
                     {"at", "in 5 minutes"},
                     {"task_type", "agent"},
                     {"prompt", "Check the server"}})
                   .is_error);
  EXPECT_EQ(call(with_runner("Internal Deliberation"), {{"action", "run"}, {"name", "check"}}),
            ToolResult::ok("Task 'check' executed successfully:\nInternal Deliberation"));
  EXPECT_EQ(call(with_runner(std::unexpected("no AI providers configured")), {{"action", "run"}, {"name", "check"}}),
            ToolResult::error("Task 'check' failed:\nAgent task failed: no AI providers configured"));
  // This tool has no runner, so the run fails before any prompt is passed on. It still counts as a
  // run, which is why run_count ends at 3 with only two prompts noted.
  EXPECT_EQ(call({{"action", "run"}, {"name", "check"}}),
            ToolResult::error("Task 'check' failed:\nAgent task 'check' \u2014 runner not available. Run via the "
                              "scheduler or API."));
  EXPECT_EQ(prompts, (std::vector<std::string>{"Check the server", "Check the server"}));
  EXPECT_EQ(db_.value("SELECT run_count FROM cron_jobs WHERE name = 'check'"), "3");
}

TEST_F(EventToolTest, AStopKillsTheCommandAndRecordsAFailedRun) {
  const EventTool event = tool();
  ASSERT_FALSE(call(event, {{"action", "create"}, {"name", "slow"}, {"cron", "0 0 2 * * *"}, {"command", "sleep 120"}})
                   .is_error);
  std::stop_source stop;
  std::optional<ToolResult> result;
  // execute blocks until the command ends, so it needs its own thread for the stop to arrive in
  // the middle. The result is written there and read only after the join.
  std::thread run([&] { result = event.execute({}, {{"action", "run"}, {"name", "slow"}}, stop.get_token()); });
  // The history row opens before the command starts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits until the run has really begun, but gives up after 30 seconds so that a run that never
  // starts cannot hang the test. The command sleeps for 120 seconds, far longer than this wait, so
  // it cannot finish by itself first.
  while (db_.value("SELECT COUNT(*) FROM cron_history") != "1" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop.request_stop();
  run.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, ToolResult::error("Task 'slow' failed:\nstopped"));
  // A stopped run is closed as a failure with its reason, not left open in the history.
  EXPECT_EQ(db_.value("SELECT success || '|' || error FROM cron_history WHERE finished_at IS NOT NULL"), "0|stopped");
}

}  // namespace
}  // namespace vexo::tools::event_tool
