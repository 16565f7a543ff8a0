/*
 * Checks the queries for scheduled jobs and their run history on a migrated database. A job is
 * created through the queries or put straight into the table when a test needs a certain creation
 * time or a NULL; runs are then recorded on the job itself, while history entries are opened and
 * closed as rows of their own that refer to it. Times are stored as UTC text, so tests either
 * compare them with the clock or overwrite them with fixed dates to get a known order. Whole
 * records are compared where fields must stay unchanged.
 */
#include "db/queries/cron_jobs.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/migrated_db.hpp"

namespace vexo::db::queries {
namespace {

class CronJobsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db_.ok()); }

  // A job with a chosen creation time and enabled value (NULL allowed), straight into the table.
  std::int64_t put(const char* name, const char* created_at, std::optional<std::int64_t> enabled = 1) {
    // The columns left out take their table defaults. An empty optional is stored as NULL, which
    // differs from leaving enabled out.
    db_.exec("INSERT INTO cron_jobs (name, schedule, created_at, enabled) VALUES (?1, '* * * * *', ?2, ?3)", name,
             created_at, enabled);
    // Job names are unique, so the name finds the row just inserted.
    return db_.int64("SELECT id FROM cron_jobs WHERE name = ?1", name).value_or(0);
  }

  CronJob job(const char* name) {
    auto got = get_cron_job(db_.pool(), name);
    // Both a failed query and a missing row are recorded as failures and give an empty job, so the
    // test can go on.
    EXPECT_TRUE(got && got->has_value()) << name;
    return got && got->has_value() ? **got : CronJob{};
  }

  // A stored UTC time text as Unix seconds, to compare with the clock.
  std::int64_t seconds_of(const std::optional<std::string>& stamp) {
    EXPECT_TRUE(stamp);
    EXPECT_EQ(stamp.value_or("").size(), 19u) << stamp.value_or("");  // YYYY-MM-DD HH:MM:SS
    // SQLite reads the text as UTC, so the local time zone of the machine does not enter into the
    // comparison.
    return db_.int64("SELECT unixepoch(?1)", stamp.value_or("")).value_or(0);
  }

  template <class T>
  std::vector<std::string> names(const QueryResult<std::vector<T>>& jobs) {
    // A failed query is recorded and gives an empty list; otherwise the names keep the order of
    // the query.
    EXPECT_TRUE(jobs) << jobs.error().message();
    std::vector<std::string> out;
    if (jobs) {
      for (const auto& j : *jobs) out.push_back(j.name);
    }
    return out;
  }

  test::MigratedDb db_;
};

TEST_F(CronJobsTest, CreateStoresTheJobWithTableDefaultsAndReadsBack) {
  const auto created =
      create_cron_job(db_.pool(), "daily", "0 9 * * *", "echo hi", "bash", std::nullopt, "chat", "be brief", false);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_NEAR(seconds_of(created->created_at), db_.now(), 1);
  // The false passed for enabled is stored as 0, and the run count starts at 0 with no last run
  // and no last error. The id and the creation time are taken from the result, the latter having
  // been checked against the clock.
  const CronJob expected{created->id, "daily", "0 9 * * *",  "echo hi", "bash",       std::nullopt,       "chat",
                         "be brief",  0,       std::nullopt, 0,         std::nullopt, created->created_at};
  EXPECT_EQ(*created, expected);
  // Reading the job back shows that the record returned by create matches the stored row.
  EXPECT_EQ(job("daily"), expected);
  EXPECT_EQ(count_cron_jobs(db_.pool()).value(), 1);

  EXPECT_EQ(test::error_of(create_cron_job(db_.pool(), "daily", "x", "y", "bash", {}, {}, {}, true)),
            common::AppError::database("UNIQUE constraint failed: cron_jobs.name"));
  // Names are matched with regard to case: Daily is not daily, so the lookup succeeds with nothing
  // found.
  const auto missing = get_cron_job(db_.pool(), "Daily");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  // Deleting gives the number of jobs removed, and zero is how a caller learns that the name was
  // unknown.
  EXPECT_EQ(delete_cron_job(db_.pool(), "Daily").value(), 0);
}

TEST_F(CronJobsTest, ListPagesNewestFirstAndEnabledListIsByName) {
  // The rows are inserted in an order that is neither by date nor by name, so a list that merely
  // followed insertion order would fail.
  put("b", "2024-01-02 00:00:00");
  put("c", "2024-01-03 00:00:00", 0);
  put("a", "2024-01-01 00:00:00");
  put("d", "2024-01-04 00:00:00", std::nullopt);
  // Newest first, the full order is d, c, b, a; offset 1 skips d and limit 2 stops after b. An
  // offset at or past the four rows gives an empty page, not an error.
  const struct {
    std::int64_t limit, offset;
    std::vector<std::string> expected;
  } cases[] = {
      {10, 0, {"d", "c", "b", "a"}},
      {2, 1, {"c", "b"}},
      {10, 4, {}},
      {10, 99, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << " offset " << c.offset);
    EXPECT_EQ(names(list_cron_jobs(db_.pool(), c.limit, c.offset)), c.expected);
  }
  // Both c with 0 and d with NULL are left out: a job counts as enabled only when the column says
  // so. The plain list and the count include them.
  EXPECT_EQ(names(list_enabled_cron_jobs(db_.pool())), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(count_cron_jobs(db_.pool()).value(), 4);
}

TEST_F(CronJobsTest, SwitchingOnOffAndToggling) {
  const auto id = put("j", "2024-01-01 00:00:00", 1);
  const auto null_id = put("n", "2024-01-01 00:00:00", std::nullopt);
  // The steps build on each other: each starts from the value the one before left behind, so their
  // order matters. Disabling twice shows that the operation sets a value and does not flip it.
  const struct {
    const char* step;
    std::function<QueryResult<void>()> op;
    std::optional<std::int64_t> enabled;
  } steps[] = {
      {"disable", [&] { return disable_cron_job(db_.pool(), "j"); }, 0},
      {"disable again", [&] { return disable_cron_job(db_.pool(), "j"); }, 0},
      {"enable", [&] { return enable_cron_job(db_.pool(), "j"); }, 1},
      {"toggle", [&] { return toggle_cron_job(db_.pool(), id); }, 0},
      {"toggle back", [&] { return toggle_cron_job(db_.pool(), id); }, 1},
      {"unknown names and ids change nothing",
       [&] {
         // The job is named j, so the capital letter makes this an unknown name.
         EXPECT_TRUE(disable_cron_job(db_.pool(), "J"));
         EXPECT_TRUE(enable_cron_job(db_.pool(), "nope"));
         return toggle_cron_job(db_.pool(), id + 100);
       },
       1},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    ASSERT_TRUE(s.op());
    EXPECT_EQ(job("j").enabled, s.enabled);
  }
  ASSERT_TRUE(toggle_cron_job(db_.pool(), null_id));
  // A NULL is neither on nor off, and toggling leaves it NULL, so such a job stays out of the
  // enabled list until it is enabled explicitly.
  EXPECT_EQ(job("n").enabled, std::nullopt);
}

TEST_F(CronJobsTest, UpsertInsertsOrReplacesTheDefinitionKeepingRunsAndHistory) {
  ASSERT_TRUE(upsert_cron_job(db_.pool(), "role-x-daily", "0 8 * * *", "run", "agent", "m", "d", "i", true));
  const CronJob first = job("role-x-daily");
  EXPECT_EQ(first.enabled, 1);
  EXPECT_EQ(first.run_count, 0);

  // Gives the job a run count, a last run and an error, which the second upsert has to preserve.
  ASSERT_TRUE(record_cron_run(db_.pool(), first.id, "boom"));
  const auto run = start_cron_history(db_.pool(), first.id);
  ASSERT_TRUE(run) << run.error().message();
  // An old creation time would be replaced by the current one if the upsert made a new row.
  db_.exec("UPDATE cron_jobs SET created_at = '2020-01-01 00:00:00'");
  const CronJob before = job("role-x-daily");

  ASSERT_TRUE(upsert_cron_job(db_.pool(), "role-x-daily", "0 9 * * 1", "run2", "bash", std::nullopt, "chat",
                              std::nullopt, false));
  // Starts from the earlier record and changes the seven fields of the definition. The id, the
  // creation time, the run count, the last run and the last error are thereby expected to stay as
  // they were.
  CronJob expected = before;
  expected.schedule = "0 9 * * 1";
  expected.command = "run2";
  expected.task_type = "bash";
  expected.message = std::nullopt;
  expected.deliver = "chat";
  // An empty optional overwrites the old text with NULL; it does not mean that the old value is
  // kept.
  expected.instructions = std::nullopt;
  expected.enabled = 0;
  EXPECT_EQ(job("role-x-daily"), expected);
  EXPECT_EQ(count_cron_jobs(db_.pool()).value(), 1);
  // The history entry depends on its job and goes when the job is deleted, so the upsert has to
  // update the row in place and not delete and insert it.
  EXPECT_EQ(list_cron_history(db_.pool(), first.id, 10, 0).value().size(), 1u);
}

TEST_F(CronJobsTest, RecordingARunStampsTheJob) {
  const auto id = put("j", "2024-01-01 00:00:00");
  ASSERT_TRUE(record_cron_run(db_.pool(), id, "exit 1"));
  CronJob j = job("j");
  EXPECT_NEAR(seconds_of(j.last_run), db_.now(), 1);
  EXPECT_EQ(j.run_count, 1);
  EXPECT_EQ(j.last_error, "exit 1");

  // A run without an error clears the message of the previous one, so last_error describes the
  // latest run and not the latest failure.
  ASSERT_TRUE(record_cron_run(db_.pool(), id, std::nullopt));
  j = job("j");
  EXPECT_EQ(j.run_count, 2);
  EXPECT_EQ(j.last_error, std::nullopt);

  // NULL + 1 stays NULL; the run is still stamped.
  db_.exec("UPDATE cron_jobs SET run_count = NULL, last_run = NULL");
  ASSERT_TRUE(record_cron_run(db_.pool(), id, std::nullopt));
  j = job("j");
  EXPECT_EQ(j.run_count, std::nullopt);
  // The column was set to NULL beforehand, so a value here comes from this run.
  EXPECT_TRUE(j.last_run);
}

TEST_F(CronJobsTest, HistoryEntriesOpenCloseAndListNewestFirst) {
  const auto id = put("j", "2024-01-01 00:00:00");
  // A second job, whose entries must not appear in the list of the first.
  const auto other = put("k", "2024-01-01 00:00:00");
  const auto opened = start_cron_history(db_.pool(), id);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_NEAR(seconds_of(opened->started_at), db_.now(), 1);
  // An open entry has its start time only; the finish time, the success flag and both texts are
  // still NULL.
  EXPECT_EQ(*opened,
            (CronRun{opened->id, id, opened->started_at, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));

  ASSERT_TRUE(finish_cron_history(db_.pool(), opened->id, false, "partial", "timed out"));
  auto listed = list_cron_history(db_.pool(), id, 10, 0);
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 1u);
  // This refers into listed and is valid only until listed is assigned again in the loop below.
  const CronRun& closed = listed->front();
  EXPECT_NEAR(seconds_of(closed.finished_at), db_.now(), 1);
  EXPECT_EQ(closed, (CronRun{opened->id, id, opened->started_at, closed.finished_at, 0, "partial", "timed out"}));

  db_.exec("UPDATE cron_history SET started_at = '2024-01-02 00:00:00'");
  // Together with the entry moved to January 2, the first job has three entries inserted out of
  // date order. The newest of all belongs to the other job, so a list that ignored the job id
  // would begin with January 5.
  db_.exec(
      "INSERT INTO cron_history (job_id, started_at) VALUES (?1, '2024-01-03 00:00:00'), "
      "(?1, '2024-01-01 00:00:00'), (?2, '2024-01-05 00:00:00')",
      id, other);
  // Limit 1 with offset 1 skips January 3 and gives January 2. Offset 3 is just past the three
  // entries and gives an empty page.
  const struct {
    std::int64_t limit, offset;
    std::vector<std::string> expected;
  } cases[] = {
      {10, 0, {"2024-01-03 00:00:00", "2024-01-02 00:00:00", "2024-01-01 00:00:00"}},
      {1, 1, {"2024-01-02 00:00:00"}},
      {10, 3, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << " offset " << c.offset);
    listed = list_cron_history(db_.pool(), id, c.limit, c.offset);
    ASSERT_TRUE(listed) << listed.error().message();
    std::vector<std::string> starts;
    for (const auto& r : *listed) starts.push_back(r.started_at.value_or(""));
    EXPECT_EQ(starts, c.expected);
  }
}

TEST_F(CronJobsTest, HistoryNeedsAnExistingJobAndGoesWithIt) {
  // No job has this id in the new database. The foreign key, which SQLite enforces only when it is
  // switched on for the connection, refuses the entry.
  EXPECT_EQ(test::error_of(start_cron_history(db_.pool(), 12345)),
            common::AppError::database("FOREIGN KEY constraint failed"));
  const auto id = put("j", "2024-01-01 00:00:00");
  ASSERT_TRUE(start_cron_history(db_.pool(), id));
  ASSERT_TRUE(start_cron_history(db_.pool(), id));
  // The result counts the deleted job alone, not the two history entries that go with it.
  EXPECT_EQ(delete_cron_job(db_.pool(), "j").value(), 1);
  EXPECT_EQ(db_.int64("SELECT count(*) FROM cron_history"), 0);
  EXPECT_EQ(count_cron_jobs(db_.pool()).value(), 0);
}

TEST_F(CronJobsTest, AnIntegerTimeFailsTheRowAndTheWholeList) {
  put("a", "2024-01-01 00:00:00");
  const auto bad = put("b", "2024-01-02 00:00:00");
  // The column keeps the number as an integer, but the query expects time text and does not
  // convert it.
  db_.exec("UPDATE cron_jobs SET last_run = 1700000000 WHERE id = ?1", bad);
  // Job b is enabled, so the damaged row is part of both lists and each fails entirely, although
  // job a is readable.
  const QueryResult<std::vector<CronJob>> lists[] = {list_cron_jobs(db_.pool(), 10, 0),
                                                     list_enabled_cron_jobs(db_.pool())};
  for (const auto& got : lists) {
    EXPECT_EQ(test::error_of(got),
              common::AppError::database("Invalid column type Integer at index: 9, name: last_run"));
  }
  EXPECT_EQ(test::error_of(get_cron_job(db_.pool(), "b")),
            common::AppError::database("Invalid column type Integer at index: 9, name: last_run"));
  // The damaged row does harm only to queries that read it; a lookup of another job still works.
  EXPECT_TRUE(get_cron_job(db_.pool(), "a"));
}

TEST_F(CronJobsTest, EveryOperationReportsSqliteFailures) {
  // The history refers to the jobs, so its table is dropped first.
  db_.exec("DROP TABLE cron_history");
  db_.exec("DROP TABLE cron_jobs");
  const auto& pool = db_.pool();
  // Each operation is listed with the table its error must name. The history operations name
  // cron_history, so they meet that table before they would need cron_jobs. The arguments are
  // arbitrary, since a missing table is reported while the statement is being prepared.
  const std::vector<std::tuple<const char*, const char*, std::function<std::optional<common::AppError>()>>> ops = {
      {"list", "cron_jobs", [&] { return test::error_of(list_cron_jobs(pool, 1, 0)); }},
      {"list enabled", "cron_jobs", [&] { return test::error_of(list_enabled_cron_jobs(pool)); }},
      {"count", "cron_jobs", [&] { return test::error_of(count_cron_jobs(pool)); }},
      {"get", "cron_jobs", [&] { return test::error_of(get_cron_job(pool, "j")); }},
      {"create", "cron_jobs",
       [&] { return test::error_of(create_cron_job(pool, "j", "s", "c", "t", {}, {}, {}, true)); }},
      {"upsert", "cron_jobs",
       [&] { return test::error_of(upsert_cron_job(pool, "j", "s", "c", "t", {}, {}, {}, true)); }},
      {"delete", "cron_jobs", [&] { return test::error_of(delete_cron_job(pool, "j")); }},
      {"enable", "cron_jobs", [&] { return test::error_of(enable_cron_job(pool, "j")); }},
      {"disable", "cron_jobs", [&] { return test::error_of(disable_cron_job(pool, "j")); }},
      {"toggle", "cron_jobs", [&] { return test::error_of(toggle_cron_job(pool, 1)); }},
      {"record", "cron_jobs", [&] { return test::error_of(record_cron_run(pool, 1, {})); }},
      {"start history", "cron_history", [&] { return test::error_of(start_cron_history(pool, 1)); }},
      {"finish history", "cron_history", [&] { return test::error_of(finish_cron_history(pool, 1, true, {}, {})); }},
      {"list history", "cron_history", [&] { return test::error_of(list_cron_history(pool, 1, 1, 0)); }},
  };
  for (const auto& [name, table, op] : ops) {
    SCOPED_TRACE(name);
    EXPECT_EQ(op(), common::AppError::database(std::string("no such table: ") + table));
  }
}

}  // namespace
}  // namespace vexo::db::queries
