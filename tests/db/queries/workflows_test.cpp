/*
 * Exercises the queries for workflows, their tool bindings, their runs and the activity results of
 * those runs, each test on its own migrated database. Two helpers create a workflow or a run with
 * few fields set, and raw SQL then fixes timestamps, statuses or tokens so that ordering and
 * averages do not depend on the clock. Deleting a workflow takes its bindings along but not its
 * runs, while deleting a run takes its activity results. The last tests cover failures: unreadable
 * column values, dropped tables and an exhausted pool.
 */
#include "db/queries/workflows.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/migrated_db.hpp"

namespace vexo::db::queries {
namespace {

using test::MigratedDb;

// A workflow with only the required fields.
WorkflowRow wf_create(const MigratedDb& db, const std::string& id, std::optional<std::string_view> code = {}) {
  // An absent code is stored as NULL, and SQLite lets a unique column hold many NULLs, so several
  // workflows without a code can stand side by side.
  auto row = create_workflow(db.pool(), id, code, "Name " + id, "1.0", "{\"steps\":[]}", {}, {});
  // The ASSERT macros return without a value and so cannot be used in a function that returns a
  // row. On failure the test is marked failed and goes on with a blank row.
  EXPECT_TRUE(row) << row.error().message();
  return row ? *row : WorkflowRow{};
}

// The workflow id need not belong to a stored workflow: several tests add runs for "w1" without
// ever creating it.
void wf_run(const MigratedDb& db, const std::string& id, const std::string& workflow_id) {
  auto run = create_workflow_run(db.pool(), id, workflow_id, "manual", {}, {}, {});
  EXPECT_TRUE(run) << run.error().message();
}

TEST(WorkflowQueriesTest, CreateFillsDefaultsAndReadsBackByIdAndCode) {
  MigratedDb db;
  const auto minimal = wf_create(db, "w1");
  EXPECT_EQ(minimal.id, "w1");
  EXPECT_EQ(minimal.is_enabled, 1);
  // The tolerance of two seconds covers a clock tick between the insert and this check.
  EXPECT_NEAR(minimal.installed_at, db.now(), 2);
  // Both stamps must be equal on a new row, so a later difference between them means an update.
  EXPECT_EQ(minimal.installed_at, minimal.updated_at);
  EXPECT_FALSE(minimal.code);
  EXPECT_FALSE(minimal.skill_md);
  EXPECT_FALSE(minimal.manifest);
  EXPECT_FALSE(minimal.pakt_path);

  auto full = create_workflow(db.pool(), "w2", "code-2", "Full", "2.1", "def", "# skill", "{\"m\":1}");
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->code, "code-2");
  EXPECT_EQ(full->version, "2.1");
  EXPECT_EQ(full->skill_md, "# skill");
  EXPECT_EQ(full->manifest, "{\"m\":1}");

  // Compares whole rows, so a column that is read back into the wrong field fails here even if the
  // checks above pass.
  EXPECT_EQ(get_workflow(db.pool(), "w2").value(), full.value());
  EXPECT_EQ(get_workflow_by_code(db.pool(), "code-2").value(), full.value());
  // An unknown key is a successful read with an empty optional, not an error.
  EXPECT_EQ(get_workflow(db.pool(), "nope").value(), std::nullopt);
  EXPECT_EQ(get_workflow_by_code(db.pool(), "nope").value(), std::nullopt);
}

TEST(WorkflowQueriesTest, DuplicateIdOrCodeIsRefusedAndLeavesTheRow) {
  MigratedDb db;
  const auto first = wf_create(db, "w1", "c1");
  struct Case {
    const char* id;
    const char* code;
    const char* message;
  };
  // Each case clashes in one column and is new in the other, so the message names exactly the
  // constraint under test.
  const Case cases[] = {
      {"w1", "other", "database error: UNIQUE constraint failed: workflows.id"},
      {"w2", "c1", "database error: UNIQUE constraint failed: workflows.code"},
  };
  for (const auto& c : cases) {
    auto dup = create_workflow(db.pool(), c.id, std::string_view(c.code), "X", "9", "x", {}, {});
    ASSERT_FALSE(dup) << c.id;
    EXPECT_EQ(dup.error().message(), c.message);
  }
  // A refused insert must not act as an update: the first row is still equal in every field.
  EXPECT_EQ(get_workflow(db.pool(), "w1").value(), first);
  EXPECT_EQ(count_workflows(db.pool()).value(), 1);
}

TEST(WorkflowQueriesTest, ListPagesNewestInstalledFirst) {
  MigratedDb db;
  for (int i = 1; i <= 4; ++i) {
    wf_create(db, "w" + std::to_string(i));
    // Rows created in the same second would tie on installed_at, so the order is fixed by hand: w1
    // gets 1001 and w4 gets 1004.
    db.exec("UPDATE workflows SET installed_at = ?1 WHERE id = ?2", 1000 + i, "w" + std::to_string(i));
  }
  struct Case {
    std::int64_t limit, offset;
    std::vector<std::string> ids;
  };
  // Limit 2 with offset 1 skips w4 and yields w3 and w2. Offset 4 lies just past the last row and
  // offset 9 well past it; both give an empty page rather than an error.
  const Case cases[] = {
      {100, 0, {"w4", "w3", "w2", "w1"}},
      {2, 1, {"w3", "w2"}},
      {10, 4, {}},
      {10, 9, {}},
  };
  for (const auto& c : cases) {
    auto rows = list_workflows(db.pool(), c.limit, c.offset);
    ASSERT_TRUE(rows) << rows.error().message();
    std::vector<std::string> ids;
    for (const auto& row : *rows) ids.push_back(row.id);
    EXPECT_EQ(ids, c.ids) << "limit " << c.limit << " offset " << c.offset;
  }
  EXPECT_EQ(count_workflows(db.pool()).value(), 4);
}

TEST(WorkflowQueriesTest, UpdatesReplaceFieldsAndStampUpdatedAt) {
  MigratedDb db;
  wf_create(db, "w1", "c1");
  // Zero makes a fresh stamp visible, and the 'old' texts show whether an update clears, replaces
  // or keeps a column.
  db.exec("UPDATE workflows SET updated_at = 0, skill_md = 'old', manifest = 'old'");

  // After the pool come name, version, definition, skill_md and manifest, with the id last. All
  // are text, so swapped arguments would still compile.
  ASSERT_TRUE(update_workflow(db.pool(), "Renamed", "3.0", "new def", {}, "mf", "w1"));
  // The first value() unwraps the query result, the second the optional row.
  auto row = get_workflow(db.pool(), "w1").value().value();
  EXPECT_EQ(row.name, "Renamed");
  EXPECT_EQ(row.version, "3.0");
  EXPECT_EQ(row.definition, "new def");
  EXPECT_FALSE(row.skill_md);  // an absent optional clears the column
  EXPECT_EQ(row.manifest, "mf");
  // The code is not among the arguments of the update and has to survive it.
  EXPECT_EQ(row.code, "c1");
  EXPECT_NEAR(row.updated_at, db.now(), 2);

  // The previous update has just set the stamp to now; without this reset, a path change that
  // forgot to stamp would go unnoticed.
  db.exec("UPDATE workflows SET updated_at = 0");
  ASSERT_TRUE(set_workflow_pakt_path(db.pool(), "/data/w1.pakt", "w1"));
  row = get_workflow(db.pool(), "w1").value().value();
  EXPECT_EQ(row.pakt_path, "/data/w1.pakt");
  EXPECT_NEAR(row.updated_at, db.now(), 2);

  db.exec("UPDATE workflows SET updated_at = 0");
  // The call passes no target state but flips the stored one: 1 becomes 0 here, and the second
  // call brings it back to 1.
  ASSERT_TRUE(toggle_workflow(db.pool(), "w1"));
  row = get_workflow(db.pool(), "w1").value().value();
  EXPECT_EQ(row.is_enabled, 0);
  EXPECT_NEAR(row.updated_at, db.now(), 2);
  ASSERT_TRUE(toggle_workflow(db.pool(), "w1"));
  EXPECT_EQ(get_workflow(db.pool(), "w1").value()->is_enabled, 1);

  // Unknown ids change nothing and succeed.
  EXPECT_TRUE(update_workflow(db.pool(), "x", "x", "x", {}, {}, "nope"));
  EXPECT_TRUE(toggle_workflow(db.pool(), "nope"));
  // The count stays at 1, so an update with an unknown id does not insert a row.
  EXPECT_EQ(count_workflows(db.pool()).value(), 1);
}

TEST(WorkflowQueriesTest, BindingsUpsertKeepsTheRowAndDeleteRemovesOnlyThatWorkflows) {
  MigratedDb db;
  wf_create(db, "w1");
  wf_create(db, "w2");
  ASSERT_TRUE(upsert_workflow_binding(db.pool(), "w1", "search", "tool-a"));
  // The same "search" key under another workflow shows that a binding is unique per workflow, not
  // across the table.
  ASSERT_TRUE(upsert_workflow_binding(db.pool(), "w2", "search", "tool-z"));
  const auto first = list_workflow_bindings(db.pool(), "w1").value();
  ASSERT_EQ(first.size(), 1u);

  ASSERT_TRUE(upsert_workflow_binding(db.pool(), "w1", "search", "tool-b"));
  const auto second = list_workflow_bindings(db.pool(), "w1").value();
  ASSERT_EQ(second.size(), 1u);
  // The tool changes while the row id stays, so the conflict is resolved by updating in place. The
  // extra parentheses keep the preprocessor from splitting the braced list at its commas.
  EXPECT_EQ(second[0], (WorkflowToolBindingRow{first[0].id, "w1", "search", "tool-b"}));

  ASSERT_TRUE(delete_workflow_bindings(db.pool(), "w1"));
  EXPECT_TRUE(list_workflow_bindings(db.pool(), "w1").value().empty());
  // The binding of w2 acts as a control: a delete without the workflow condition would remove it
  // too.
  EXPECT_EQ(list_workflow_bindings(db.pool(), "w2").value().size(), 1u);

  // The upsert handles a repeated binding but not an unknown workflow, which still fails on the
  // foreign key.
  auto orphan = upsert_workflow_binding(db.pool(), "missing", "search", "tool");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().message(), "database error: FOREIGN KEY constraint failed");
}

TEST(WorkflowQueriesTest, DeletingAWorkflowKeepsItsRunsButDropsItsBindings) {
  MigratedDb db;
  wf_create(db, "w1");
  ASSERT_TRUE(upsert_workflow_binding(db.pool(), "w1", "search", "tool-a"));
  wf_run(db, "r1", "w1");
  // The run has to exist first, because an activity result refers to its run by foreign key.
  ASSERT_TRUE(insert_activity_result(db.pool(), "r1", "a1", "completed", 5, 1, {}, 100, 101));

  ASSERT_TRUE(delete_workflow(db.pool(), "w1"));
  EXPECT_EQ(get_workflow(db.pool(), "w1").value(), std::nullopt);
  // Counts the whole table, which is enough because w1 owned the only binding.
  EXPECT_EQ(db.int64("SELECT COUNT(*) FROM workflow_tool_bindings"), 0);
  // Runs serve as history: their workflow id is kept although the workflow it names is gone.
  // Removing them takes the separate call below.
  EXPECT_EQ(count_workflow_runs(db.pool(), "w1").value(), 1);

  ASSERT_TRUE(delete_workflow_runs(db.pool(), "w1"));
  EXPECT_EQ(count_workflow_runs(db.pool(), "w1").value(), 0);
  EXPECT_EQ(db.int64("SELECT COUNT(*) FROM workflow_activity_results"), 0);  // results go with their run
}

TEST(WorkflowQueriesTest, NewRunStartsRunningAndAcceptsRoleKeys) {
  MigratedDb db;
  // No workflow row has the id "role:analyst", so workflow_id accepts keys that point at no
  // workflow.
  auto created = create_workflow_run(db.pool(), "r1", "role:analyst", "schedule", "daily", "{\"a\":1}", "sess");
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->status, "running");
  EXPECT_EQ(created->total_tokens_used, 0);
  EXPECT_NEAR(created->started_at, db.now(), 2);
  // A new run has no completion time and no output until it is finished.
  EXPECT_FALSE(created->completed_at);
  EXPECT_FALSE(created->output);
  EXPECT_EQ(created->trigger_detail, "daily");
  EXPECT_EQ(created->inputs, "{\"a\":1}");
  EXPECT_EQ(created->session_key, "sess");
  EXPECT_EQ(get_workflow_run(db.pool(), "r1").value(), created.value());
  EXPECT_EQ(get_workflow_run(db.pool(), "nope").value(), std::nullopt);

  // The workflow and trigger differ from the first run, so the clash comes from the run id alone.
  auto dup = create_workflow_run(db.pool(), "r1", "w", "manual", {}, {}, {});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "database error: UNIQUE constraint failed: workflow_runs.id");
}

TEST(WorkflowQueriesTest, UpdateRunSetsOnlyTheGivenFields) {
  struct Case {
    const char* name;
    std::optional<std::string_view> status, activity, error;
    std::optional<std::string> want_status, want_activity, want_error;
  };
  // An empty optional leaves its column alone, as "error only" keeps "act0". An empty string is a
  // value and overwrites, as the last case shows.
  const Case cases[] = {
      {"nothing", {}, {}, {}, "running", "act0", "err0"},
      {"error only", {}, {}, "boom", "running", "act0", "boom"},
      {"status and activity", "running", "act1", {}, "running", "act1", "err0"},
      {"all three", "failed", "act2", "no AI provider available", "failed", "act2", "no AI provider available"},
      {"empty texts are assigned", "", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case reuses the ids r1 and r2, so each needs a database of its own.
    MigratedDb db;
    wf_run(db, "r1", "w1");
    wf_run(db, "r2", "w1");
    // There is no WHERE clause on purpose: r2 gets the same starting values and shows afterwards
    // whether the update stayed with r1.
    db.exec("UPDATE workflow_runs SET current_activity = 'act0', error = 'err0', total_tokens_used = 7");
    ASSERT_TRUE(update_workflow_run(db.pool(), "r1", c.status, c.activity, c.error));
    const auto run = get_workflow_run(db.pool(), "r1").value().value();
    EXPECT_EQ(run.status, c.want_status);
    EXPECT_EQ(run.current_activity, c.want_activity);
    EXPECT_EQ(run.error, c.want_error);
    // Tokens are not an argument of this update and must keep the value 7.
    EXPECT_EQ(run.total_tokens_used, 7);
    // The other run is untouched.
    const auto other = get_workflow_run(db.pool(), "r2").value().value();
    EXPECT_EQ(other.status, "running");
    EXPECT_EQ(other.error, "err0");
  }
}

TEST(WorkflowQueriesTest, FinishReplacesTheOutcomeAndCancelOrphansOnlyTouchesRunningRuns) {
  MigratedDb db;
  wf_run(db, "r1", "w1");
  // Leaves an error on the run so that the finish below has something to clear.
  ASSERT_TRUE(update_workflow_run(db.pool(), "r1", {}, "act", "transient"));
  // Unlike the partial update, an empty optional here writes NULL: the two empty arguments are the
  // error and its activity. The output comes next and the run id last.
  ASSERT_TRUE(finish_workflow_run(db.pool(), "completed", 1234, {}, {}, "the answer", "r1"));
  auto run = get_workflow_run(db.pool(), "r1").value().value();
  EXPECT_EQ(run.status, "completed");
  EXPECT_EQ(run.total_tokens_used, 1234);
  EXPECT_FALSE(run.error);  // cleared, not kept from the earlier update
  EXPECT_FALSE(run.error_activity);
  EXPECT_EQ(run.output, "the answer");
  // Dereferencing an empty optional is undefined, so the test stops here if the time is not set.
  ASSERT_TRUE(run.completed_at);
  EXPECT_NEAR(*run.completed_at, db.now(), 2);
  // Keeps a copy of the finished run, to compare after the cancellation.
  const auto finished = run;

  wf_run(db, "r2", "w1");
  wf_run(db, "r3", "w2");
  ASSERT_TRUE(update_workflow_run(db.pool(), "r2", {}, "step-2", {}));
  // Gives r2 partial progress, which cancelling has to preserve.
  db.exec("UPDATE workflow_runs SET total_tokens_used = 50, output = 'partial' WHERE id = 'r2'");
  // Returns the number of runs changed. It covers r2 and r3 although they belong to different
  // workflows, and passes over r1, which is completed.
  EXPECT_EQ(cancel_orphaned_runs(db.pool()).value(), 2u);
  for (const char* id : {"r2", "r3"}) {
    run = get_workflow_run(db.pool(), id).value().value();
    EXPECT_EQ(run.status, "cancelled") << id;
    EXPECT_EQ(run.error, "server restart") << id;
    EXPECT_TRUE(run.completed_at) << id;
  }
  run = get_workflow_run(db.pool(), "r2").value().value();
  EXPECT_EQ(run.current_activity, "step-2");
  EXPECT_EQ(run.total_tokens_used, 50);
  EXPECT_EQ(run.output, "partial");
  // Full equality shows that neither the completion time nor the output of the finished run was
  // rewritten.
  EXPECT_EQ(get_workflow_run(db.pool(), "r1").value(), finished);
  // The first call left no run in the running state, so a repeat changes nothing.
  EXPECT_EQ(cancel_orphaned_runs(db.pool()).value(), 0u);
}

TEST(WorkflowQueriesTest, RunsListNewestFirstPerWorkflow) {
  MigratedDb db;
  for (int i = 1; i <= 3; ++i) {
    wf_run(db, "r" + std::to_string(i), "w1");
    // Spaces the start times at 100, 200 and 300, since runs made within one second would tie.
    db.exec("UPDATE workflow_runs SET started_at = ?1 WHERE id = ?2", 100 * i, "r" + std::to_string(i));
  }
  // This run keeps its real start time, later than the others, so it would head the list if the
  // workflow filter failed.
  wf_run(db, "x", "w2");
  auto run_ids = [&](std::int64_t limit, std::int64_t offset) {
    std::vector<std::string> ids;
    const auto runs = list_workflow_runs(db.pool(), "w1", limit, offset);
    EXPECT_TRUE(runs) << runs.error().message();
    // A failed query has already been reported above; the empty fallback merely lets the loop end
    // without ids.
    for (const auto& run : runs.value_or(std::vector<WorkflowRunRow>{})) ids.push_back(run.id);
    return ids;
  };
  EXPECT_EQ(run_ids(2, 0), (std::vector<std::string>{"r3", "r2"}));
  // Offset 2 skips r3 and r2, and the last page holds fewer rows than the limit.
  EXPECT_EQ(run_ids(10, 2), (std::vector<std::string>{"r1"}));
  EXPECT_EQ(count_workflow_runs(db.pool(), "w1").value(), 3);
  EXPECT_EQ(count_workflow_runs(db.pool(), "none").value(), 0);
}

TEST(WorkflowQueriesTest, ActivityResultsListOldestFirstForTheirRunOnly) {
  MigratedDb db;
  wf_run(db, "r1", "w1");
  wf_run(db, "r2", "w1");
  // The later activity is inserted first, so returning rows in insertion order would fail the
  // test.
  ASSERT_TRUE(insert_activity_result(db.pool(), "r1", "late", "failed", 3, 2, "bad", 300, 310));
  ASSERT_TRUE(insert_activity_result(db.pool(), "r1", "early", "completed", 10, 1, {}, 100, 150));
  // Starts at 50, before both results of r1, and would come first if the run filter were lost.
  ASSERT_TRUE(insert_activity_result(db.pool(), "r2", "other", "exited", 0, 1, {}, 50, 60));

  const auto results = list_activity_results(db.pool(), "r1").value();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].activity_id, "early");
  EXPECT_EQ(results[0].tokens_used, 10);
  EXPECT_FALSE(results[0].error);
  EXPECT_EQ(results[1].activity_id, "late");
  EXPECT_EQ(results[1].attempts, 2);
  EXPECT_EQ(results[1].error, "bad");
  EXPECT_EQ(results[1].started_at, 300);
  EXPECT_EQ(results[1].completed_at, 310);

  auto orphan = insert_activity_result(db.pool(), "missing", "a", "completed", 0, 1, {}, 1, 2);
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().message(), "database error: FOREIGN KEY constraint failed");
}

TEST(WorkflowQueriesTest, RoleRunStatsCountStatusesAndAverageDurations) {
  MigratedDb db;
  // A role without runs yields default statistics, with no error from averaging over nothing.
  EXPECT_EQ(workflow_run_stats(db.pool(), "empty").value(), RoleRunStats{});

  // id, status, tokens, started, completed (0: none), error
  struct Run {
    const char* id;
    const char* status;
    std::int64_t tokens, started, completed;
    std::optional<std::string> error;
  };
  // Runs a, b and c have a completion time, so they alone enter the average, failed or not. The
  // tokens of all six are summed: 100 + 50 + 10 + 0 + 0 + 5 = 165.
  const Run runs[] = {
      {"a", "completed", 100, 1000, 1090, {}},
      {"b", "completed", 50, 2000, 2091, {}},
      {"c", "failed", 10, 3000, 3010, "old failure"},
      {"d", "failed", 0, 4000, 0, std::nullopt},
      {"e", "cancelled", 0, 3500, 0, {}},
      {"f", "running", 5, 5000, 0, {}},
  };
  for (const auto& r : runs) {
    // Runs are stored under the key "role:analyst", while the statistics are asked for with the
    // bare name "analyst".
    wf_run(db, r.id, "role:analyst");
    db.exec("UPDATE workflow_runs SET status = ?1, total_tokens_used = ?2, started_at = ?3, error = ?4 WHERE id = ?5",
            r.status, r.tokens, r.started, r.error, r.id);
    // The column stays NULL for runs without a completion; writing 0 would give them a large
    // negative duration.
    if (r.completed != 0) db.exec("UPDATE workflow_runs SET completed_at = ?1 WHERE id = ?2", r.completed, r.id);
  }
  // Would raise the total to 7 if runs were not filtered by role.
  wf_run(db, "other", "role:someone-else");

  RoleRunStats want;
  want.total_runs = 6;
  want.completed = 2;
  want.failed = 2;
  want.cancelled = 1;
  want.running = 1;
  want.total_tokens = 165;
  want.avg_duration = 64;  // (90 + 91 + 10) / 3 = 63.67, nearest whole second
  // The latest start counts whatever the status: here it is the running run f.
  want.last_run_at = 5000;
  // This is the start of run b, not its completion at 2091.
  want.last_success_at = 2000;
  want.last_error = std::nullopt;  // the newest failed run has no error text
  EXPECT_EQ(workflow_run_stats(db.pool(), "analyst").value(), want);

  // With a text on the newest failure, the same query reports it, so the earlier blank came from
  // run d and not from a lost column.
  db.exec("UPDATE workflow_runs SET error = 'newest failure' WHERE id = 'd'");
  EXPECT_EQ(workflow_run_stats(db.pool(), "analyst").value().last_error, "newest failure");
}

TEST(WorkflowQueriesTest, RecentErrorsAreTheFiveNewestFailedRunsWithAnError) {
  MigratedDb db;
  // Seven failures start at 100 to 700; the five newest are those from 700 down to 300.
  for (int i = 1; i <= 7; ++i) {
    const std::string id = "f" + std::to_string(i);
    wf_run(db, id, "role:analyst");
    db.exec(
        "UPDATE workflow_runs SET status = 'failed', error = ?1, error_activity = 'act', started_at = ?2 "
        "WHERE id = ?3",
        "error " + std::to_string(i), 100 * i, id);
  }
  // Newer than all seven but without an error text, so it must be left out and must not use up one
  // of the five places.
  wf_run(db, "null-error", "role:analyst");
  db.exec("UPDATE workflow_runs SET status = 'failed', started_at = 10000 WHERE id = 'null-error'");
  // This run and the next are newer still, and each misses one condition: the first has another
  // role, the second is not failed.
  wf_run(db, "other-role", "role:other");
  db.exec("UPDATE workflow_runs SET status = 'failed', error = 'x', started_at = 20000 WHERE id = 'other-role'");
  wf_run(db, "completed", "role:analyst");
  db.exec("UPDATE workflow_runs SET status = 'completed', error = 'x', started_at = 30000 WHERE id = 'completed'");

  const auto errors = recent_workflow_errors(db.pool(), "analyst").value();
  std::vector<std::string> ids;
  for (const auto& e : errors) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"f7", "f6", "f5", "f4", "f3"}));
  // The fields are run id, error text, failing activity and start time.
  EXPECT_EQ(errors[0], (RoleRunError{"f7", "error 7", "act", 700}));
}

TEST(WorkflowQueriesTest, AnUnreadableRowFailsTheWholeRead) {
  MigratedDb db;
  wf_create(db, "w1");
  wf_create(db, "w2");
  // SQLite stores text in an INTEGER column when it cannot be converted to a number, so 'yes'
  // stays text and the typed read fails.
  db.exec("UPDATE workflows SET is_enabled = 'yes' WHERE id = 'w2'");
  const std::string want = "database error: Invalid column type Text at index: 7, name: is_enabled";
  // The row w1 is readable, yet no partial list comes back: one bad row turns the whole list into
  // an error.
  auto listed = list_workflows(db.pool(), 10, 0);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), want);
  auto one = get_workflow(db.pool(), "w2");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message(), want);

  wf_run(db, "r1", "w1");
  // The same type check applies to runs; the index is the position in the run's own column list.
  db.exec("UPDATE workflow_runs SET total_tokens_used = 'many' WHERE id = 'r1'");
  auto run = get_workflow_run(db.pool(), "r1");
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message(), "database error: Invalid column type Text at index: 7, name: total_tokens_used");
}

TEST(WorkflowQueriesTest, EveryOperationReportsTheDatabaseErrorWhenItsTableIsGone) {
  struct Case {
    const char* table;
    // The operations return different result types, so error_of reduces each to an optional error
    // and all of them fit one signature.
    std::function<std::optional<common::AppError>(const DbPool&)> call;
  };
  const Case cases[] = {
      {"workflows", [](const DbPool& p) { return test::error_of(list_workflows(p, 10, 0)); }},
      {"workflows", [](const DbPool& p) { return test::error_of(count_workflows(p)); }},
      {"workflows", [](const DbPool& p) { return test::error_of(get_workflow(p, "w")); }},
      {"workflows", [](const DbPool& p) { return test::error_of(get_workflow_by_code(p, "c")); }},
      {"workflows", [](const DbPool& p) { return test::error_of(create_workflow(p, "w", {}, "n", "1", "d", {}, {})); }},
      {"workflows", [](const DbPool& p) { return test::error_of(update_workflow(p, "n", "1", "d", {}, {}, "w")); }},
      {"workflows", [](const DbPool& p) { return test::error_of(delete_workflow(p, "w")); }},
      {"workflows", [](const DbPool& p) { return test::error_of(set_workflow_pakt_path(p, "x", "w")); }},
      {"workflows", [](const DbPool& p) { return test::error_of(toggle_workflow(p, "w")); }},
      {"workflow_tool_bindings", [](const DbPool& p) { return test::error_of(list_workflow_bindings(p, "w")); }},
      {"workflow_tool_bindings",
       [](const DbPool& p) { return test::error_of(upsert_workflow_binding(p, "w", "i", "t")); }},
      {"workflow_tool_bindings", [](const DbPool& p) { return test::error_of(delete_workflow_bindings(p, "w")); }},
      {"workflow_runs", [](const DbPool& p) { return test::error_of(delete_workflow_runs(p, "w")); }},
      {"workflow_runs",
       [](const DbPool& p) { return test::error_of(create_workflow_run(p, "r", "w", "manual", {}, {}, {})); }},
      {"workflow_runs", [](const DbPool& p) { return test::error_of(update_workflow_run(p, "r", "x", {}, {})); }},
      {"workflow_runs",
       [](const DbPool& p) { return test::error_of(finish_workflow_run(p, "completed", 0, {}, {}, {}, "r")); }},
      {"workflow_runs", [](const DbPool& p) { return test::error_of(list_workflow_runs(p, "w", 10, 0)); }},
      {"workflow_runs", [](const DbPool& p) { return test::error_of(count_workflow_runs(p, "w")); }},
      {"workflow_runs", [](const DbPool& p) { return test::error_of(get_workflow_run(p, "r")); }},
      {"workflow_runs", [](const DbPool& p) { return test::error_of(cancel_orphaned_runs(p)); }},
      {"workflow_runs", [](const DbPool& p) { return test::error_of(workflow_run_stats(p, "x")); }},
      {"workflow_runs", [](const DbPool& p) { return test::error_of(recent_workflow_errors(p, "x")); }},
      {"workflow_activity_results",
       [](const DbPool& p) { return test::error_of(insert_activity_result(p, "r", "a", "s", 0, 1, {}, 1, 2)); }},
      {"workflow_activity_results", [](const DbPool& p) { return test::error_of(list_activity_results(p, "r")); }},
  };
  for (const auto& c : cases) {
    // A new database per case keeps the table dropped by one case from affecting the next.
    MigratedDb db;
    // A table name cannot be bound as a parameter in SQL, so it is joined into the statement.
    db.exec(std::string("DROP TABLE ") + c.table);
    const auto error = c.call(db.pool());
    // An empty optional means the call succeeded despite the dropped table.
    ASSERT_TRUE(error) << c.table;
    EXPECT_EQ(error->message(), std::string("database error: no such table: ") + c.table);
  }
}

TEST(WorkflowQueriesTest, NoConnectionIsReportedEvenWhenARunUpdateHasNothingToChange) {
  db::PoolSettings settings;
  // With a single connection in the pool, holding it below leaves none for the query.
  settings.max_size = 1;
  settings.connection_timeout = std::chrono::seconds(2);  // opening the pool must not time out on a loaded machine
  MigratedDb db(settings);
  // The handle must stay in scope until the update has returned; releasing it earlier would give
  // the query its connection.
  auto held = get_conn(db.pool());
  ASSERT_TRUE(held);
  // All three fields are absent, so there is nothing to write, yet the call still asks for a
  // connection first and reports the failure.
  const auto error = test::error_of(update_workflow_run(db.pool(), "r1", {}, {}, {}));
  ASSERT_TRUE(error);
  // Checks the prefix alone, because the rest of the text comes from the pool.
  EXPECT_TRUE(error->message().starts_with("database error: failed to get connection: ")) << error->message();
}

}  // namespace
}  // namespace vexo::db::queries
