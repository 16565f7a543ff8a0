/*
 * Exercises the life cycle of queued tasks on a migrated SQLite database, with a separate fixture
 * for each test. A task starts as pending, a start makes it running and raises its attempt count,
 * and a failure sends it back to pending until the attempts are used up, when it becomes failed;
 * completing or cancelling also ends it. Tests either drive a row through these calls or write it
 * directly with put(), then read it back with task(), ids() or raw SQL. Times are in seconds, and
 * stamps made during a test are compared with the database clock within 1.
 */
#include "db/queries/pending_tasks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/migrated_db.hpp"

namespace vexo::db::queries {
namespace {

// Helpers around one database: put() writes a row in any state, task() reads one back by id, and
// ids() reduces a list result to its ids in query order.
class PendingTasksTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db_.ok()); }

  // A task row written directly, so states and times no single statement produces can be set up.
  struct Row {
    // The tests fill this struct by position, so the field order matters: {"c-done", "completed",
    // 0, 100, 7, "parent"} sets completed_at to 7. Fields left out keep the defaults below.
    const char* id;
    const char* status = "pending";
    // Optional so that a row can hold a NULL priority, which the ordering test needs.
    std::optional<std::int64_t> priority = 0;
    std::int64_t created_at = 100;
    std::optional<std::int64_t> completed_at = std::nullopt;
    std::optional<const char*> parent = std::nullopt;
  };
  // The attempt columns are not named in the insert, so they take the table's defaults.
  void put(const Row& r) {
    db_.exec(
        "INSERT INTO pending_tasks (id, task_type, status, session_key, prompt, priority, created_at, completed_at, "
        "parent_task_id) VALUES (?1, 'subagent', ?2, 's', 'p', ?3, ?4, ?5, ?6)",
        r.id, r.status, r.priority, r.created_at, r.completed_at, r.parent);
  }

  PendingTask task(const char* id) {
    // The result has two layers: the outer one fails when the query fails, the inner one is empty
    // when no row has the id. Either case records a test failure and returns a default task, so
    // callers never dereference an empty value.
    auto got = get_pending_task(db_.pool(), id);
    EXPECT_TRUE(got && got->has_value()) << id;
    return got && got->has_value() ? **got : PendingTask{};
  }

  std::vector<std::string> ids(const QueryResult<std::vector<PendingTask>>& tasks) {
    EXPECT_TRUE(tasks) << tasks.error().message();
    std::vector<std::string> out;
    if (tasks) {
      for (const auto& t : *tasks) out.push_back(t.id);
    }
    return out;
  }

  test::MigratedDb db_;
};

TEST_F(PendingTasksTest, CreateQueuesAPendingTaskWithTableDefaults) {
  const auto created =
      create_pending_task(db_.pool(), "t1", "subagent", "sess", "u1", "do it", "be careful", std::nullopt, "cron", 4);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_NEAR(created->created_at, db_.now(), 1);
  // The 0 and 3 are not passed to the call; they are the attempts made and the attempt limit,
  // filled in by the table. Status starts as "pending".
  const PendingTask expected{"t1",         "subagent",   "pending",   "sess", "u1", "do it",      "be careful",
                             std::nullopt, "cron",       4,           0,      3,    std::nullopt, created->created_at,
                             std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(*created, expected);
  // Reading the row back shows that the returned task matches what was stored.
  EXPECT_EQ(task("t1"), expected);

  // An absent lane is written as NULL, not the column default.
  const auto bare = create_pending_task(db_.pool(), "t2", "run", "s", {}, "p", {}, {}, {}, 0);
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_EQ(bare->lane, std::nullopt);
  EXPECT_EQ(bare->user_id, std::nullopt);

  EXPECT_EQ(test::error_of(create_pending_task(db_.pool(), "t1", "run", "s", {}, "p", {}, {}, {}, 0)),
            common::AppError::database("UNIQUE constraint failed: pending_tasks.id"));
  // An unknown id is a successful query with an empty optional, not an error.
  const auto missing = get_pending_task(db_.pool(), "nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

TEST_F(PendingTasksTest, FailuresRetryUntilTheLastAttempt) {
  ASSERT_TRUE(create_pending_task(db_.pool(), "t", "subagent", "s", {}, "p", {}, {}, {}, 0));
  // The steps act on one row and each builds on the one before, so their order matters. Starting
  // adds 1 to attempts and keeps the last error; failing replaces the error and leaves attempts
  // alone. With a limit of 3, failures at 0, 1 and 2 attempts return the task to pending, and the
  // one at 3 makes it failed and sets completed_at.
  const struct {
    const char* step;
    std::function<QueryResult<void>()> op;
    const char* status;
    std::int64_t attempts;
    bool completed;
    std::optional<std::string> last_error;
  } steps[] = {
      {"fail before any start", [&] { return fail_pending_task(db_.pool(), "t", "e0"); }, "pending", 0, false, "e0"},
      {"start 1", [&] { return start_pending_task(db_.pool(), "t"); }, "running", 1, false, "e0"},
      {"fail 1", [&] { return fail_pending_task(db_.pool(), "t", "e1"); }, "pending", 1, false, "e1"},
      {"start 2", [&] { return start_pending_task(db_.pool(), "t"); }, "running", 2, false, "e1"},
      {"fail 2", [&] { return fail_pending_task(db_.pool(), "t", "e2"); }, "pending", 2, false, "e2"},
      {"start 3", [&] { return start_pending_task(db_.pool(), "t"); }, "running", 3, false, "e2"},
      {"fail 3 is final", [&] { return fail_pending_task(db_.pool(), "t", "e3"); }, "failed", 3, true, "e3"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    ASSERT_TRUE(s.op());
    const PendingTask t = task("t");
    EXPECT_EQ(t.status, s.status);
    EXPECT_EQ(t.attempts, s.attempts);
    EXPECT_EQ(t.last_error, s.last_error);
    EXPECT_EQ(t.completed_at.has_value(), s.completed);
    if (s.completed) {
      EXPECT_NEAR(*t.completed_at, db_.now(), 1);
    }
    // Also covers the failure steps: going back to pending does not clear started_at.
    if (s.attempts > 0) {
      EXPECT_NEAR(t.started_at.value_or(0), db_.now(), 1);
    }
  }
}

TEST_F(PendingTasksTest, FailureWithoutAnAttemptCountNeverEndsTheTask) {
  put({"t", "running"});
  // A NULL count never compares as having reached the limit, so the task keeps returning to
  // pending. The completed_at of 5 is there to show that such a failure clears it.
  db_.exec("UPDATE pending_tasks SET attempts = NULL, completed_at = 5");
  // Four failures, one more than the default limit of 3.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(fail_pending_task(db_.pool(), "t", "again"));
  EXPECT_EQ(task("t").status, "pending");
  EXPECT_EQ(task("t").completed_at, std::nullopt);
  ASSERT_TRUE(start_pending_task(db_.pool(), "t"));
  EXPECT_EQ(task("t").attempts, std::nullopt);  // NULL + 1
}

TEST_F(PendingTasksTest, SetStatusStampsOnlyTheMatchingTime) {
  // "paused" stands for a status with no special handling: it is stored as given and stamps
  // nothing.
  const struct {
    const char* status;
    bool started_now;
    bool completed_now;
  } cases[] = {
      {"pending", false, false}, {"running", true, false},   {"completed", false, true},
      {"failed", false, true},   {"cancelled", false, true}, {"paused", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Every case reuses the id "t", so the previous row has to go first.
    db_.exec("DELETE FROM pending_tasks");
    put({"t", "running"});
    // Known old times make three outcomes distinguishable: untouched (10 or 20), stamped (about
    // now) and cleared (NULL). Setting "pending" this way leaves completed_at at 20, whereas a
    // retry through fail_pending_task clears it.
    db_.exec("UPDATE pending_tasks SET started_at = 10, completed_at = 20");
    ASSERT_TRUE(set_pending_task_status(db_.pool(), "t", c.status));
    const PendingTask t = task("t");
    EXPECT_EQ(t.status, c.status);
    if (c.started_now) {
      EXPECT_NEAR(t.started_at.value_or(0), db_.now(), 1);
    } else {
      EXPECT_EQ(t.started_at, 10);
    }
    if (c.completed_now) {
      EXPECT_NEAR(t.completed_at.value_or(0), db_.now(), 1);
    } else {
      EXPECT_EQ(t.completed_at, 20);
    }
  }
}

TEST_F(PendingTasksTest, CompleteAndCancelStampTheEnd) {
  put({"a", "running"});
  // Cancelled straight from pending, without ever being started.
  put({"b", "pending"});
  ASSERT_TRUE(complete_pending_task(db_.pool(), "a"));
  ASSERT_TRUE(cancel_pending_task(db_.pool(), "b"));
  // Ids that match no row are not an error for either call.
  ASSERT_TRUE(complete_pending_task(db_.pool(), "missing"));
  ASSERT_TRUE(cancel_pending_task(db_.pool(), "missing"));
  EXPECT_EQ(task("a").status, "completed");
  EXPECT_NEAR(task("a").completed_at.value_or(0), db_.now(), 1);
  EXPECT_EQ(task("b").status, "cancelled");
  EXPECT_NEAR(task("b").completed_at.value_or(0), db_.now(), 1);
}

TEST_F(PendingTasksTest, ListsAreMostUrgentFirstThenOldestFirst) {
  put({"low", "pending", 1, 100});
  // The oldest row of all, yet it comes last, because a NULL priority sorts below every number.
  put({"none", "pending", std::nullopt, 50});
  put({"high-new", "pending", 9, 300});
  put({"high-old", "pending", 9, 200});
  put({"running", "running", 5, 100});
  // With priority 99 the two ended rows would lead the recoverable list if their status were not
  // filtered out.
  put({"done", "completed", 99, 100});
  put({"cancelled", "cancelled", 99, 100});
  EXPECT_EQ(ids(list_pending_tasks(db_.pool(), "pending")),
            (std::vector<std::string>{"high-old", "high-new", "low", "none"}));
  EXPECT_EQ(ids(list_pending_tasks(db_.pool(), "running")), std::vector<std::string>{"running"});
  // The status is matched with regard to case, so "Pending" finds nothing.
  EXPECT_EQ(ids(list_pending_tasks(db_.pool(), "Pending")), std::vector<std::string>{});
  // Pending and running tasks are merged into one order, not grouped by status: the priorities run
  // 9, 9, 5, 1, NULL, and the tie at 9 goes to the row created at 200 before the one at 300.
  EXPECT_EQ(ids(list_recoverable_pending_tasks(db_.pool())),
            (std::vector<std::string>{"high-old", "high-new", "running", "low", "none"}));
}

TEST_F(PendingTasksTest, CancellingChildrenLeavesFinishedOnesAndOtherFamilies) {
  put({"parent", "running"});
  put({"other", "running"});
  put({"c-pending", "pending", 0, 100, std::nullopt, "parent"});
  put({"c-running", "running", 0, 100, std::nullopt, "parent"});
  // The end time of 7 must survive, which shows that children already finished are not stamped
  // again.
  put({"c-done", "completed", 0, 100, 7, "parent"});
  put({"c-failed", "failed", 0, 100, 7, "parent"});
  put({"o-pending", "pending", 0, 100, std::nullopt, "other"});
  ASSERT_TRUE(cancel_child_pending_tasks(db_.pool(), "parent"));
  const struct {
    const char* id;
    const char* status;
    std::optional<std::int64_t> completed_at;  // 0: stamped now
  } expected[] = {
      {"parent", "running", std::nullopt},    {"other", "running", std::nullopt}, {"c-pending", "cancelled", 0},
      {"c-running", "cancelled", 0},          {"c-done", "completed", 7},         {"c-failed", "failed", 7},
      {"o-pending", "pending", std::nullopt},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.id);
    const PendingTask t = task(e.id);
    EXPECT_EQ(t.status, e.status);
    // An empty optional is not equal to 0, so rows expected to have no end time go to the exact
    // comparison below.
    if (e.completed_at == 0) {
      EXPECT_NEAR(t.completed_at.value_or(0), db_.now(), 1);
    } else {
      EXPECT_EQ(t.completed_at, e.completed_at);
    }
  }
}

TEST_F(PendingTasksTest, OnlyFinishedTasksOlderThanSevenDaysAreDeleted) {
  // Read once, so all ages share one base. The nearest cases lie a full day either side of the
  // seven-day limit, so a slow run cannot move a row across it.
  const std::int64_t now = db_.now();
  const std::int64_t day = 24 * 60 * 60;
  // Deletion needs both a finished status and an old completed_at. A NULL time never compares as
  // older, so "completed-null" stays, and the 30-day-old rows stay because their status is not a
  // finished one.
  const struct {
    Row row;
    bool kept;
  } cases[] = {
      {{"completed-8d", "completed", 0, 0, now - 8 * day}, false},
      {{"failed-8d", "failed", 0, 0, now - 8 * day}, false},
      {{"cancelled-8d", "cancelled", 0, 0, now - 8 * day}, false},
      {{"failed-6d", "failed", 0, 0, now - 6 * day}, true},
      {{"completed-null", "completed", 0, 0, std::nullopt}, true},
      {{"pending-old", "pending", 0, 0, now - 30 * day}, true},
      {{"running-old", "running", 0, 0, now - 30 * day}, true},
      {{"other-status-old", "paused", 0, 0, now - 30 * day}, true},
  };
  // All rows are in place before the single delete, so it has to tell them apart in one pass.
  for (const auto& c : cases) put(c.row);
  ASSERT_TRUE(delete_finished_pending_tasks(db_.pool()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row.id);
    EXPECT_EQ(db_.int64("SELECT count(*) FROM pending_tasks WHERE id = ?1", c.row.id), c.kept ? 1 : 0);
  }
}

TEST_F(PendingTasksTest, EveryOperationReportsSqliteFailures) {
  put({"t"});
  // SQLite keeps non-numeric text in a numeric column, so the update succeeds and the error
  // appears only when the row is decoded. Index 9, counted from 0, is the priority.
  db_.exec("UPDATE pending_tasks SET priority = 'urgent'");
  EXPECT_EQ(test::error_of(list_recoverable_pending_tasks(db_.pool())),
            common::AppError::database("Invalid column type Text at index: 9, name: priority"));

  db_.exec("DROP TABLE pending_tasks");
  const auto& pool = db_.pool();
  // Each call is wrapped to yield just its error, since the result types differ. With the table
  // dropped, every one must return the same SQLite message, and the trace names the operation that
  // did not.
  const std::vector<std::pair<const char*, std::function<std::optional<common::AppError>()>>> ops = {
      {"create", [&] { return test::error_of(create_pending_task(pool, "t", "x", "s", {}, "p", {}, {}, {}, 0)); }},
      {"get", [&] { return test::error_of(get_pending_task(pool, "t")); }},
      {"list", [&] { return test::error_of(list_pending_tasks(pool, "pending")); }},
      {"recoverable", [&] { return test::error_of(list_recoverable_pending_tasks(pool)); }},
      {"set status", [&] { return test::error_of(set_pending_task_status(pool, "t", "running")); }},
      {"start", [&] { return test::error_of(start_pending_task(pool, "t")); }},
      {"complete", [&] { return test::error_of(complete_pending_task(pool, "t")); }},
      {"fail", [&] { return test::error_of(fail_pending_task(pool, "t", "e")); }},
      {"cancel", [&] { return test::error_of(cancel_pending_task(pool, "t")); }},
      {"cancel children", [&] { return test::error_of(cancel_child_pending_tasks(pool, "t")); }},
      {"delete finished", [&] { return test::error_of(delete_finished_pending_tasks(pool)); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    EXPECT_EQ(op(), common::AppError::database("no such table: pending_tasks"));
  }
}

}  // namespace
}  // namespace vexo::db::queries
