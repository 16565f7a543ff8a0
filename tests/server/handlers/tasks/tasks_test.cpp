// The scheduled tasks routes and the run started by hand, on a migrated database.
#include "server/handlers/tasks/tasks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "server/handlers/chats/chats_fixture.hpp"
#include "server/http/route_table.hpp"

namespace vexo::server::handlers::tasks {
namespace {

using namespace std::chrono_literals;
using test::body_json;
using test::json_body;

class TasksTest : public testing::Test {
 protected:
  // The status check does not stop the test, but it prints the error body, so a rejected setup row
  // is explained before later checks fail on it.
  nlohmann::json create(std::string_view body) {
    const auto answer = create_task(db_.pool(), json_body(body));
    EXPECT_EQ(answer.status, 200) << answer.body;
    return body_json(answer);
  }

  test::ChatsDb db_;
};

// The server finds a handler by the name its route carries: a route without one answers "not implemented".
TEST(TasksRoutesTest, EveryTasksRouteHasItsHandler) {
  // Fills an empty table through add_routes alone, then looks up the handler name of each route
  // whose path starts with /tasks. A renamed handler or a forgotten registration shows up here
  // instead of at run time.
  ApiHandlers table;
  add_routes(table);
  int routes = 0;
  for (const auto& route : api_routes()) {
    if (!route.path.starts_with("/tasks")) continue;
    ++routes;
    EXPECT_TRUE(table.contains(std::string(route.handler))) << route.path << " " << route.handler;
  }
  // Without the count, a changed prefix would match no route and the loop would pass without
  // checking anything. Adding or removing a tasks route means changing this number.
  EXPECT_EQ(routes, 8);
}

TEST_F(TasksTest, CreateTakesDefaultsAndRefusesWhatItCannotStore) {
  const auto task = create(R"({"name":"daily","schedule":"0 0 9 * * *","enabled":"false"})");
  EXPECT_EQ(task["taskType"], "agent");
  EXPECT_EQ(task["command"], "");
  EXPECT_TRUE(task["message"].is_null());
  EXPECT_EQ(task["enabled"], true);  // a string is not a boolean: absent
  EXPECT_EQ(task["runCount"], 0);
  // Pins the number of fields in the answer, so a field added to or lost from the task record is
  // noticed even though it is not compared by name.
  EXPECT_EQ(task.size(), 13u);

  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  // The name is checked before the schedule, so the array, which has neither, reports the name. A
  // value of the wrong type counts as missing. A taken name is caught by the UNIQUE constraint of
  // the table, hence the database error. Schedules here have six fields with seconds first, so the
  // 61 stands in the minutes, whose highest value is 59.
  const Case cases[] = {
      {R"({"schedule":"x"})", 500, "validation error: name required"},
      {R"([1,2])", 500, "validation error: name required"},
      {R"({"name":"n","schedule":5})", 500, "validation error: schedule required"},
      {R"({"name":"daily","schedule":"@hourly"})", 500, "database error: UNIQUE constraint failed: cron_jobs.name"},
      // The scheduler could never run these: nothing is stored.
      {R"({"name":"words","schedule":"every morning"})", 500,
       "validation error: Invalid cron expression: 'every morning'"},
      {R"({"name":"minute61","schedule":"0 61 * * * *"})", 500,
       "validation error: Invalid cron expression: '0 61 * * * *'"},
      {R"({"name":"blank","schedule":""})", 500, "validation error: Invalid cron expression: ''"},
  };
  for (const auto& c : cases) {
    const auto answer = create_task(db_.pool(), json_body(c.body));
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(body_json(answer)["error"], c.error) << c.body;
  }
  // The refused duplicate carried "@hourly", so the old schedule proves that the first row was not
  // overwritten, and a count of one that none of the seven bodies left a row.
  EXPECT_EQ(db_.value("SELECT schedule FROM cron_jobs WHERE name = 'daily'"), "0 0 9 * * *");
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM cron_jobs"), "1");
}

TEST_F(TasksTest, UpdateMergesStringsKeepsTheNameAndNeverClearsTexts) {
  create(R"({"name":"t","schedule":"@daily","command":"echo","taskType":"bash","message":"m","enabled":false})");
  auto same = body_json(update_task(db_.pool(), "t", json_body("{}")));
  EXPECT_EQ(same["schedule"], "@daily");
  EXPECT_EQ(same["enabled"], false);
  EXPECT_EQ(same["message"], "m");

  // The row is found by the name in the path; the name in the body is ignored. A null message
  // counts as not given, so "m" stays.
  auto changed = body_json(update_task(
      db_.pool(), "t", json_body(R"({"name":"other","schedule":"@hourly","message":null,"enabled":true})")));
  EXPECT_EQ(changed["name"], "t");
  EXPECT_EQ(changed["schedule"], "@hourly");
  EXPECT_EQ(changed["message"], "m");
  EXPECT_EQ(changed["enabled"], true);
  EXPECT_EQ(update_task(db_.pool(), "missing", json_body("{}")).status, 404);

  // A schedule the scheduler cannot read leaves the whole row as it was.
  const auto refused = update_task(db_.pool(), "t", json_body(R"({"schedule":"9am daily","message":"new"})"));
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(body_json(refused)["error"], "validation error: Invalid cron expression: '9am daily'");
  EXPECT_EQ(db_.value("SELECT schedule || '|' || message FROM cron_jobs WHERE name = 't'"), "@hourly|m");
}

TEST_F(TasksTest, ToggleListDeleteAndHistory) {
  create(R"({"name":"a","schedule":"@daily"})");
  create(R"({"name":"b","schedule":"@daily"})");
  EXPECT_EQ(body_json(toggle_task(db_.pool(), "a"))["enabled"], false);
  EXPECT_EQ(body_json(toggle_task(db_.pool(), "a"))["enabled"], true);
  // For a row whose flag is NULL the answer reads false after the toggle, while the column itself
  // remains NULL, so the answer and the row are checked separately.
  db_.exec("UPDATE cron_jobs SET enabled = NULL WHERE name = 'b'");
  EXPECT_EQ(body_json(toggle_task(db_.pool(), "b"))["enabled"], false);
  EXPECT_EQ(db_.value("SELECT enabled FROM cron_jobs WHERE name = 'b'"), "NULL");

  // The total counts all the rows and not those on the page, so an offset past the end still
  // reports 2.
  const auto page = body_json(list_tasks(db_.pool(), "offset=1000"));
  EXPECT_TRUE(page["tasks"].empty());
  EXPECT_EQ(page["total"], 2);

  // A task that has not run yet has an empty history, which is kept apart from an unknown task
  // (404) and an unreadable limit (400).
  EXPECT_EQ(body_json(task_history(db_.pool(), "a", ""))["history"], nlohmann::json::array());
  EXPECT_EQ(task_history(db_.pool(), "nobody", "").status, 404);
  EXPECT_EQ(task_history(db_.pool(), "a", "limit=x").status, 400);

  // Deleting is repeatable: the second call finds no row and still reports success, so the 404
  // from get_task is the proof that the row is gone.
  EXPECT_EQ(body_json(delete_task(db_.pool(), "a"))["success"], true);
  EXPECT_EQ(body_json(delete_task(db_.pool(), "a"))["success"], true);
  EXPECT_EQ(get_task(db_.pool(), "a").status, 404);
}

// Runs a task by hand and waits for its "task_complete" event.
class ManualRunTest : public TasksTest {
 protected:
  // The end of a run is announced through the hub, and run_and_wait subscribes to it, so it has to
  // be in place before a task is started.
  ManualRunTest() : state_(config::Config{}, db_.pool()) { state_.hub = std::make_shared<ClientHub>(); }

  nlohmann::json run_and_wait(std::string_view name) {
    // Subscribing comes before starting the task: a short command could end, and its event be
    // sent, before a later subscriber was there to receive it.
    auto receiver = state_.hub->subscribe();
    const auto answer = run_task(state_, name);
    EXPECT_EQ(answer.status, 200) << answer.body;
    const auto started = body_json(answer);
    EXPECT_EQ(started["message"], "Task execution started");
    EXPECT_EQ(started["success"], true);
    // Kept so that history() reads the row of this run and not that of an earlier one.
    history_id_ = started["historyId"].get<std::int64_t>();
    // The wait is bounded at 30 seconds, so a run that sends no event fails the test instead of
    // hanging it.
    auto event = receiver.next({}, 30s);
    if (!event) {
      ADD_FAILURE() << "no task_complete event";
      return {};
    }
    EXPECT_EQ((*event)->type, "task_complete");
    return (*event)->data;
  }

  // The column text goes into the statement as it is, so callers may pass an expression such as
  // length(output). A NULL comes back as the text "NULL".
  std::string history(std::string_view column) const {
    return db_.value("SELECT " + std::string(column) + " FROM cron_history WHERE id = " + std::to_string(history_id_));
  }

  AppState state_;
  std::int64_t history_id_ = 0;
};

TEST_F(ManualRunTest, RunsBashAndAgentTasksAndRecordsEachEnd) {
  struct Case {
    std::string body;
    bool success;
    std::string text;
  };
  const std::string long_text(300, 'x');
  // The first task is disabled, yet a run by hand still executes it; its stdout is empty, so the
  // text begins with the line break placed before "[stderr]". Exit code 4 makes a failure whose
  // error is the command's output. The "shell" type is accepted on creation and refused at the
  // run, an empty message counts as none, and the last case fails because the fresh database has
  // no provider.
  const Case cases[] = {
      {R"({"name":"ok","schedule":"@daily","taskType":"bash","command":"echo warn >&2","enabled":false})", true,
       "\n[stderr] warn\n"},
      {R"({"name":"bad","schedule":"@daily","taskType":"bash","command":"echo out; exit 4"})", false, "out\n"},
      {R"({"name":"sh","schedule":"@daily","taskType":"shell","command":"echo hi"})", false,
       "Unknown task type: shell"},
      {R"({"name":"quiet","schedule":"@daily","taskType":"agent","message":""})", false,
       "No prompt/message configured for agent task"},
      {R"({"name":"lonely","schedule":"@daily","taskType":"agent","message":"hi"})", false,
       "Agent error: request error: No providers configured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto task = create(c.body);
    const auto done = run_and_wait(task["name"].get<std::string>());
    EXPECT_EQ(done["task"], task["name"]);
    EXPECT_EQ(done["success"], c.success);
    EXPECT_EQ(done["output"], c.text);
    EXPECT_EQ(history("success"), c.success ? "1" : "0");
    // The same text goes to the output column after a success and to the error column after a
    // failure; the task itself keeps it as lastError only when the run failed.
    EXPECT_EQ(history(c.success ? "output" : "error"), c.text);
    EXPECT_NE(history("finished_at"), "NULL");
    const auto stored = body_json(get_task(db_.pool(), task["name"].get<std::string>()));
    EXPECT_EQ(stored["runCount"], 1);
    EXPECT_EQ(stored["lastError"], c.success ? nlohmann::json(nullptr) : nlohmann::json(c.text));
  }
  EXPECT_EQ(run_task(state_, "missing").status, 404);
}

TEST_F(ManualRunTest, TheEventCarriesAtMost500BytesEndingOnAWholeCharacter) {
  // 300 two-byte characters: 600 bytes stored whole, 500 bytes in the event.
  create(
      R"({"name":"wide","schedule":"@daily","taskType":"bash","command":"i=0; while [ $i -lt 300 ]; do printf 'é'; i=$((i+1)); done"})");
  const auto done = run_and_wait("wide");
  const std::string output = done["output"].get<std::string>();
  // 500 bytes are exactly 250 of the two-byte characters. The history row is not cut: SQLite's
  // length() counts characters in a text, so the full output gives 300, not 600.
  EXPECT_EQ(output.size(), 500u);
  EXPECT_EQ(history("length(output)"), "300");
}

}  // namespace
}  // namespace vexo::server::handlers::tasks
