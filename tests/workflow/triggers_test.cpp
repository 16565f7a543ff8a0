/*
 * Runs the trigger functions against a test database and checks the cron_jobs rows and log records
 * they leave. Registration and removal meet only through job names built from a prefix, the role
 * and the binding, so the tests spell those names out. The fixture is built anew for each test,
 * and the removal test inserts its own rows instead of registering them first.
 */
#include "workflow/triggers.hpp"

#include <gtest/gtest.h>

#include "common/log.hpp"
#include "support/migrated_db.hpp"

namespace vexo::workflow {
namespace {

db::queries::RoleWorkflowRow binding(std::string name, std::string type, std::string config) {
  db::queries::RoleWorkflowRow row;
  row.binding_name = std::move(name);
  row.trigger_type = std::move(type);
  row.trigger_config = std::move(config);
  return row;
}

class TriggersTest : public ::testing::Test {
 protected:
  test::MigratedDb db_;
};

TEST_F(TriggersTest, RegistersScheduleBindingsOnlyAndUpsertKeepsTheRunCount) {
  common::log::Capture logs;
  // Only "x" becomes a job. The type must match "schedule" exactly, so "y" is skipped although its
  // config is a usable cron expression.
  triggers::register_role_trigger(
      "r1",
      {binding("x", "schedule", "0 * * * *"), binding("e", "event", "a,b"), binding("h", "heartbeat", "{}"),
       binding("m", "manual", ""), binding("y", "Schedule", "* * * * *")},
      db_.pool());
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM cron_jobs"), "1");
  // In SQL, joining with a null gives null, so this match also shows that all four columns are
  // filled.
  EXPECT_EQ(db_.value("SELECT schedule || '|' || command || '|' || task_type || '|' || enabled FROM cron_jobs "
                      "WHERE name = 'role-r1-x'"),
            "0 * * * *|role:r1:x|role_workflow|1");
  EXPECT_EQ(db_.value("SELECT message IS NULL AND deliver IS NULL AND instructions IS NULL FROM cron_jobs"), "1");
  // Registering again must replace the schedule and switch the job back on, yet leave the run
  // count of 7 and the last run of 99 alone.
  db_.exec("UPDATE cron_jobs SET run_count = 7, enabled = 0, last_run = 99");
  triggers::register_role_trigger("r1", {binding("x", "schedule", "*/5 * * * *")}, db_.pool());
  EXPECT_EQ(db_.value("SELECT schedule || '|' || enabled || '|' || run_count || '|' || last_run FROM cron_jobs"),
            "*/5 * * * *|1|7|99");
  // The capture spans both registrations, and each stored one job, which makes two records.
  std::size_t infos = 0;
  for (const auto& r : logs.records()) infos += r.message == "registered role schedule trigger";
  EXPECT_EQ(infos, 2u);
}

TEST_F(TriggersTest, RemovalTakesExactlyTheNamedJobs) {
  // The near misses matter: "r10" begins with "r1", and "R1" differs only in case, so a loose
  // prefix or case-blind match would delete too much.
  for (const char* name : {"role-r1-x", "role-r1-y", "role-r10-x", "role-R1-x", "workflow-w", "mine"}) {
    db_.exec("INSERT INTO cron_jobs (name, schedule) VALUES (?1, '* * * * *')", std::string(name));
  }
  common::log::Capture logs;
  triggers::unregister_role_triggers("r1", db_.pool());
  EXPECT_EQ(db_.value("SELECT group_concat(name, ',') FROM (SELECT name FROM cron_jobs ORDER BY name)"),
            "mine,role-R1-x,role-r10-x,workflow-w");
  EXPECT_TRUE(logs.contains(common::log::Level::Info, "unregistered role triggers"));
  triggers::unregister_role_trigger("r10", "x", db_.pool());
  triggers::unregister_role_trigger("r10", "x", db_.pool());  // nothing left: nothing logged
  // The caller passes the bare workflow name; the job removed is "workflow-w".
  triggers::unregister_workflow_trigger("w", db_.pool());
  EXPECT_EQ(db_.value("SELECT group_concat(name, ',') FROM (SELECT name FROM cron_jobs ORDER BY name)"),
            "mine,role-R1-x");
  std::size_t singles = 0;
  for (const auto& r : logs.records()) singles += r.message == "unregistered single role trigger";
  EXPECT_EQ(singles, 1u);
  EXPECT_TRUE(logs.contains(common::log::Level::Info, "unregistered schedule trigger"));
}

}  // namespace
}  // namespace vexo::workflow
