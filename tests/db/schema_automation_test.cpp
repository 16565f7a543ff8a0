// Automation tables of a freshly migrated database: scheduled jobs, pending tasks, workflows with their
// runs, roles with their bindings, and entity overrides, with the cascades the engines rely on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/schema_support.hpp"

namespace vexo::db::schema_test {
namespace {

// Pins down the automation part of the schema in two ways. The array describes each table by its
// columns, indexes and foreign keys, and a parameterised suite hands every row to expect_table as
// a test of its own. The behaviour tests then run SQL through conn() to show what the constraints
// do at run time: which values are refused, which defaults fill in, and which rows go or stay when
// a parent is deleted. Defaults are written as SQL text, so a string default keeps its inner
// quotes ('bash') while a number does not (1). A migration that alters one of these tables needs
// the matching change here.
const TableSpec kAutomationTables[] = {
    {"cron_jobs",
     {
         {"id", "INTEGER", kNullable, std::nullopt, 1},
         {"name", "TEXT", kNotNull, std::nullopt, 0},
         {"schedule", "TEXT", kNotNull, std::nullopt, 0},
         {"command", "TEXT", kNotNull, "''", 0},
         {"task_type", "TEXT", kNotNull, "'bash'", 0},
         {"message", "TEXT", kNullable, "''", 0},
         {"deliver", "TEXT", kNullable, "''", 0},
         {"enabled", "INTEGER", kNullable, "1", 0},
         {"last_run", "DATETIME", kNullable, std::nullopt, 0},
         {"run_count", "INTEGER", kNullable, "0", 0},
         {"last_error", "TEXT", kNullable, std::nullopt, 0},
         {"created_at", "DATETIME", kNullable, "CURRENT_TIMESTAMP", 0},
         {"instructions", "TEXT", kNullable, "''", 0},
     },
     {{"", kUnique, "name"}},
     {},
     true},
    {"cron_history",
     {
         {"id", "INTEGER", kNullable, std::nullopt, 1},
         {"job_id", "INTEGER", kNotNull, std::nullopt, 0},
         {"started_at", "DATETIME", kNullable, "CURRENT_TIMESTAMP", 0},
         {"finished_at", "DATETIME", kNullable, std::nullopt, 0},
         {"success", "INTEGER", kNullable, std::nullopt, 0},
         {"output", "TEXT", kNullable, std::nullopt, 0},
         {"error", "TEXT", kNullable, std::nullopt, 0},
     },
     {{"idx_cron_history_job", kPlain, "job_id"},
      {"idx_cron_history_job_id", kPlain, "job_id"},
      {"idx_cron_history_started_at", kPlain, "started_at"}},
     {{"job_id", "cron_jobs", "id", "CASCADE"}},
     true},
    {"pending_tasks",
     {
         {"id", "TEXT", kNullable, std::nullopt, 1},
         {"task_type", "TEXT", kNotNull, std::nullopt, 0},
         {"status", "TEXT", kNotNull, "'pending'", 0},
         {"session_key", "TEXT", kNotNull, std::nullopt, 0},
         {"user_id", "TEXT", kNullable, std::nullopt, 0},
         {"prompt", "TEXT", kNotNull, std::nullopt, 0},
         {"system_prompt", "TEXT", kNullable, std::nullopt, 0},
         {"description", "TEXT", kNullable, std::nullopt, 0},
         {"lane", "TEXT", kNullable, "'main'", 0},
         {"priority", "INTEGER", kNullable, "0", 0},
         {"attempts", "INTEGER", kNullable, "0", 0},
         {"max_attempts", "INTEGER", kNullable, "3", 0},
         {"last_error", "TEXT", kNullable, std::nullopt, 0},
         {"created_at", "INTEGER", kNotNull, std::nullopt, 0},
         {"started_at", "INTEGER", kNullable, std::nullopt, 0},
         {"completed_at", "INTEGER", kNullable, std::nullopt, 0},
         {"parent_task_id", "TEXT", kNullable, std::nullopt, 0},
     },
     {{"idx_pending_tasks_status", kPlain, "status"},
      {"idx_pending_tasks_lane", kPlain, "lane, status"},
      {"idx_pending_tasks_user", kPlain, "user_id, status"},
      {"idx_pending_tasks_parent", kPlain, "parent_task_id"}},
     {{"parent_task_id", "pending_tasks", "id", "SET NULL"}}},
    {"workflows",
     {
         {"id", "TEXT", kNullable, std::nullopt, 1},
         {"code", "TEXT", kNullable, std::nullopt, 0},
         {"name", "TEXT", kNotNull, std::nullopt, 0},
         {"version", "TEXT", kNotNull, "'1.0'", 0},
         {"definition", "TEXT", kNotNull, std::nullopt, 0},
         {"skill_md", "TEXT", kNullable, std::nullopt, 0},
         {"manifest", "TEXT", kNullable, std::nullopt, 0},
         {"is_enabled", "INTEGER", kNotNull, "1", 0},
         {"installed_at", "INTEGER", kNotNull, "unixepoch()", 0},
         {"updated_at", "INTEGER", kNotNull, "unixepoch()", 0},
         {"pakt_path", "TEXT", kNullable, std::nullopt, 0},
     },
     {{"", kUnique, "code"}},
     {}},
    {"workflow_tool_bindings",
     {
         {"id", "INTEGER", kNullable, std::nullopt, 1},
         {"workflow_id", "TEXT", kNotNull, std::nullopt, 0},
         {"interface_name", "TEXT", kNotNull, std::nullopt, 0},
         {"tool_code", "TEXT", kNotNull, std::nullopt, 0},
     },
     {{"", kUnique, "workflow_id, interface_name"}},
     {{"workflow_id", "workflows", "id", "CASCADE"}},
     true},
    {"workflow_runs",
     {
         {"id", "TEXT", kNullable, std::nullopt, 1},
         {"workflow_id", "TEXT", kNotNull, std::nullopt, 0},
         {"trigger_type", "TEXT", kNotNull, std::nullopt, 0},
         {"trigger_detail", "TEXT", kNullable, std::nullopt, 0},
         {"status", "TEXT", kNotNull, "'running'", 0},
         {"inputs", "TEXT", kNullable, std::nullopt, 0},
         {"current_activity", "TEXT", kNullable, std::nullopt, 0},
         {"total_tokens_used", "INTEGER", kNullable, "0", 0},
         {"error", "TEXT", kNullable, std::nullopt, 0},
         {"error_activity", "TEXT", kNullable, std::nullopt, 0},
         {"session_key", "TEXT", kNullable, std::nullopt, 0},
         {"started_at", "INTEGER", kNotNull, "unixepoch()", 0},
         {"completed_at", "INTEGER", kNullable, std::nullopt, 0},
         {"output", "TEXT", kNullable, std::nullopt, 0},
     },
     {},
     {}},
    {"workflow_activity_results",
     {
         {"id", "INTEGER", kNullable, std::nullopt, 1},
         {"run_id", "TEXT", kNotNull, std::nullopt, 0},
         {"activity_id", "TEXT", kNotNull, std::nullopt, 0},
         {"status", "TEXT", kNotNull, std::nullopt, 0},
         {"tokens_used", "INTEGER", kNullable, "0", 0},
         {"attempts", "INTEGER", kNullable, "1", 0},
         {"error", "TEXT", kNullable, std::nullopt, 0},
         {"started_at", "INTEGER", kNotNull, std::nullopt, 0},
         {"completed_at", "INTEGER", kNullable, std::nullopt, 0},
     },
     {},
     {{"run_id", "workflow_runs", "id", "CASCADE"}},
     true},
    {"roles",
     {
         {"id", "TEXT", kNullable, std::nullopt, 1},
         {"kind", "TEXT", kNullable, std::nullopt, 0},
         {"name", "TEXT", kNotNull, std::nullopt, 0},
         {"description", "TEXT", kNotNull, std::nullopt, 0},
         {"role_md", "TEXT", kNotNull, std::nullopt, 0},
         {"frontmatter", "TEXT", kNotNull, std::nullopt, 0},
         {"pricing_model", "TEXT", kNullable, std::nullopt, 0},
         {"pricing_cost", "REAL", kNullable, std::nullopt, 0},
         {"is_enabled", "INTEGER", kNotNull, "1", 0},
         {"installed_at", "INTEGER", kNotNull, "unixepoch()", 0},
         {"updated_at", "INTEGER", kNotNull, "unixepoch()", 0},
         {"pakt_path", "TEXT", kNullable, std::nullopt, 0},
     },
     {{"idx_roles_kind", kPlain, "kind"}},
     {}},
    {"role_workflows",
     {
         {"id", "INTEGER", kNullable, std::nullopt, 1},
         {"role_id", "TEXT", kNotNull, std::nullopt, 0},
         {"binding_name", "TEXT", kNotNull, std::nullopt, 0},
         {"workflow_ref", "TEXT", kNotNull, "''", 0},
         {"workflow_id", "TEXT", kNullable, std::nullopt, 0},
         {"trigger_type", "TEXT", kNotNull, std::nullopt, 0},
         {"trigger_config", "TEXT", kNotNull, std::nullopt, 0},
         {"description", "TEXT", kNullable, std::nullopt, 0},
         {"inputs", "TEXT", kNullable, std::nullopt, 0},
         {"is_active", "INTEGER", kNotNull, "1", 0},
         {"last_fired", "TEXT", kNullable, std::nullopt, 0},
         {"emit", "TEXT", kNullable, std::nullopt, 0},
         {"activities", "TEXT", kNullable, std::nullopt, 0},
     },
     {{"", kUnique, "role_id, binding_name"}, {"idx_role_workflows_role", kPlain, "role_id"}},
     {{"role_id", "roles", "id", "CASCADE"}},
     true},
    {"entity_config",
     {
         {"id", "INTEGER", kNullable, std::nullopt, 1},
         {"entity_type", "TEXT", kNotNull, std::nullopt, 0},
         {"entity_id", "TEXT", kNotNull, std::nullopt, 0},
         {"heartbeat_enabled", "INTEGER", kNullable, std::nullopt, 0},
         {"heartbeat_interval_minutes", "INTEGER", kNullable, std::nullopt, 0},
         {"heartbeat_content", "TEXT", kNullable, std::nullopt, 0},
         {"heartbeat_window_start", "TEXT", kNullable, std::nullopt, 0},
         {"heartbeat_window_end", "TEXT", kNullable, std::nullopt, 0},
         {"permissions", "TEXT", kNullable, std::nullopt, 0},
         {"resource_grants", "TEXT", kNullable, std::nullopt, 0},
         {"model_preference", "TEXT", kNullable, std::nullopt, 0},
         {"personality_snippet", "TEXT", kNullable, std::nullopt, 0},
         {"created_at", "INTEGER", kNotNull, "unixepoch()", 0},
         {"updated_at", "INTEGER", kNotNull, "unixepoch()", 0},
     },
     {{"", kUnique, "entity_type, entity_id"}},
     {},
     true},
};

// Adds nothing to its base, but gives the suite a name of its own. GoogleTest ties an
// instantiation to a suite name, so the rows of kAutomationTables run for this class alone and not
// for other suites built on SchemaTableTest.
class AutomationSchemaTest : public SchemaTableTest {};

// The single body serves every row; GetParam() yields the TableSpec of the current case, so a
// mismatch in one table fails that case and leaves the others to run.
TEST_P(AutomationSchemaTest, TableHasItsDefinition) { expect_table(conn(), GetParam()); }

// The number of cases follows the array, so a new row is tested without further edits.
// table_case_name supplies the suffix of each test name, which GoogleTest requires to be unique
// within the suite and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Tables, AutomationSchemaTest, ::testing::ValuesIn(kAutomationTables), table_case_name);

// Kept apart from the parameterised fixture so that these tests run once each, not once per table.
class AutomationBehaviourTest : public SchemaTest {};

// In this row NULL stands for "inherited", which is not the same as 0: a seeded heartbeat_enabled
// of 0 would be an explicit setting and fail the test.
TEST_F(AutomationBehaviourTest, MainEntityIsSeededWithEveryOverrideInherited) {
  // The query has no WHERE clause, so the single expected row also shows that the migration seeds
  // no other entity. The timestamps come from unixepoch() and differ from run to run, so only
  // their storage type is compared.
  EXPECT_EQ(query_rows(conn(),
                       "SELECT entity_type, entity_id, heartbeat_enabled, heartbeat_interval_minutes, "
                       "heartbeat_content, heartbeat_window_start, heartbeat_window_end, permissions, resource_grants, "
                       "model_preference, personality_snippet, typeof(created_at), typeof(updated_at) "
                       "FROM entity_config"),
            (std::vector<Row>{{"main", "main", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                               std::nullopt, std::nullopt, std::nullopt, std::nullopt, "integer", "integer"}}));
}

// The third accepted type is 'main', which the seeded row of the previous test already covers; the
// list here adds the other two and some values that must be refused.
TEST_F(AutomationBehaviourTest, EntityTypeIsOneOfThree) {
  // "Main" differs from the accepted 'main' only in its capital letter, so it shows that the check
  // compares case-sensitively.
  const std::pair<const char*, bool> cases[] = {
      {"role", true}, {"channel", true}, {"user", false}, {"Main", false}, {"", false}};
  for (const auto& [type, accepted] : cases) {
    // Each attempt uses the entity id 'x'. That works because the unique key is the pair of type
    // and id: ('role', 'x') and ('channel', 'x') do not collide. Listing an accepted type twice
    // would fail on the unique key instead of testing the check.
    const auto error =
        exec_bound(conn(), "INSERT INTO entity_config (entity_type, entity_id) VALUES (?1, 'x')", {std::string(type)});
    if (accepted) {
      EXPECT_EQ(error, "") << type;
    } else {
      // SQLite appends the constraint's name or expression to this message, so a substring match
      // keeps the test independent of how the check is worded.
      EXPECT_THAT(error, ::testing::HasSubstr("CHECK constraint failed")) << type;
    }
  }
}

// The cascade asserted here works only while foreign key enforcement is switched on for the
// connection, since SQLite otherwise ignores ON DELETE actions.
TEST_F(AutomationBehaviourTest, JobNamesAreUniqueAndHistoryGoesWithItsJob) {
  // Job ids are given explicitly so that the history rows can refer to them. The jobs go in first
  // because each job_id must already have its parent. Job 1 gets two history rows and job 2 one,
  // so the later delete has to remove several rows and still spare another job's.
  ASSERT_EQ(exec_error(conn(),
                       "INSERT INTO cron_jobs (id, name, schedule) VALUES (1, 'backup', '0 * * * *'), "
                       "  (2, 'report', '0 9 * * *');"
                       "INSERT INTO cron_history (job_id) VALUES (1), (1), (2);"),
            "");
  // The schedule differs from the stored job's, so the name alone causes the conflict.
  EXPECT_EQ(exec_error(conn(), "INSERT INTO cron_jobs (name, schedule) VALUES ('backup', '* * * * *')"),
            "UNIQUE constraint failed: cron_jobs.name");
  // A DATETIME column has numeric affinity in SQLite, but the text of CURRENT_TIMESTAMP does not
  // convert to a number and is kept as text. The GLOB yields 1 for the form YYYY-MM-DD HH:MM:SS,
  // giving "text 1"; Unix seconds, as the INTEGER timestamp columns hold, would give "integer 0".
  EXPECT_EQ(query_value(conn(),
                        "SELECT typeof(created_at) || ' ' || (created_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]"
                        "-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]') FROM cron_jobs WHERE id = 1"),
            "text 1");
  ASSERT_EQ(exec_error(conn(), "DELETE FROM cron_jobs WHERE id = 1"), "");
  // Without the cascade the two rows of job 1 would still be listed beside the 2.
  EXPECT_EQ(query_value(conn(), "SELECT group_concat(job_id) FROM cron_history"), "2");
}

// The foreign key points back into the same table with SET NULL, so a child outlives its parent
// and merely loses the link. CASCADE would delete the child, and having no action would make the
// delete fail.
TEST_F(AutomationBehaviourTest, DeletingAParentTaskOrphansItsChildren) {
  // The parent is inserted by an earlier statement so that the child's reference resolves at once.
  ASSERT_EQ(exec_error(conn(),
                       "INSERT INTO pending_tasks (id, task_type, session_key, prompt, created_at) VALUES "
                       "  ('parent', 'run', 's', 'p', 1);"
                       "INSERT INTO pending_tasks (id, task_type, session_key, prompt, created_at, parent_task_id) "
                       "  VALUES ('child', 'subagent', 's', 'p', 1, 'parent');"
                       "DELETE FROM pending_tasks WHERE id = 'parent';"),
            "");
  // The insert left out status, lane and max_attempts, so this row also checks their defaults. Row
  // holds optional strings, hence the integer 3 is compared as "3" and SQL NULL as std::nullopt.
  EXPECT_EQ(query_rows(conn(), "SELECT id, parent_task_id, status, lane, max_attempts FROM pending_tasks"),
            (std::vector<Row>{{"child", std::nullopt, "pending", "main", "3"}}));
}

// workflow_runs.workflow_id is NOT NULL but has no foreign key. That is what lets a run keep the
// id of a deleted workflow, or carry a value that was never a workflow id; adding a key to
// workflows would break both.
TEST_F(AutomationBehaviourTest, RunsOutliveTheirWorkflowAndMayNameNone) {
  // Run r2 names 'role:r9', which matches no row in workflows, and is still accepted. Each run
  // gets one activity result, so deleting a single run later can be told apart from clearing the
  // whole table.
  ASSERT_EQ(exec_error(conn(),
                       "INSERT INTO workflows (id, name, definition) VALUES ('w1', 'flow', '{}');"
                       "INSERT INTO workflow_tool_bindings (workflow_id, interface_name, tool_code) VALUES "
                       "  ('w1', 'search', 'web');"
                       "INSERT INTO workflow_runs (id, workflow_id, trigger_type) VALUES ('r1', 'w1', 'manual'), "
                       "  ('r2', 'role:r9', 'schedule');"
                       "INSERT INTO workflow_activity_results (run_id, activity_id, status, started_at) VALUES "
                       "  ('r1', 'a', 'completed', 1), ('r2', 'b', 'exited', 1);"),
            "");
  ASSERT_EQ(exec_error(conn(), "DELETE FROM workflows WHERE id = 'w1'"), "");
  // Bindings, unlike runs, do reference workflows with CASCADE, so the one binding of w1 has gone
  // with it.
  EXPECT_EQ(query_value(conn(), "SELECT count(*) FROM workflow_tool_bindings"), "0");
  // The inner query sorts the ids before they are joined, because group_concat on its own promises
  // no order.
  EXPECT_EQ(query_value(conn(), "SELECT group_concat(id) FROM (SELECT id FROM workflow_runs ORDER BY id)"), "r1,r2");

  ASSERT_EQ(exec_error(conn(), "DELETE FROM workflow_runs WHERE id = 'r1'"), "");
  // Activity results belong to their run, not to the workflow: they survived the first delete, and
  // only those of r1 go with r1.
  EXPECT_EQ(query_value(conn(), "SELECT group_concat(run_id) FROM workflow_activity_results"), "r2");
}

// The index on roles.kind is a plain one, so several roles may share a kind; a unique index would
// refuse the second writer.
TEST_F(AutomationBehaviourTest, RoleInstancesShareKindsAndOwnTheirBindings) {
  // Both roles own a binding called 'daily'. The unique key covers role_id and binding_name
  // together, so ('r1', 'daily') and ('r2', 'daily') are different keys.
  ASSERT_EQ(exec_error(conn(),
                       "INSERT INTO roles (id, kind, name, description, role_md, frontmatter) VALUES "
                       "  ('r1', 'writer', 'Writer A', 'd', 'md', '{}'), ('r2', 'writer', 'Writer B', 'd', 'md', "
                       "'{}');"
                       "INSERT INTO role_workflows (role_id, binding_name, trigger_type, trigger_config) VALUES "
                       "  ('r1', 'daily', 'schedule', '{}'), ('r2', 'daily', 'schedule', '{}');"),
            "");
  // The trigger type differs from the stored binding's, yet the insert is refused: a role cannot
  // hold two bindings of one name even when they fire differently.
  EXPECT_EQ(exec_error(conn(),
                       "INSERT INTO role_workflows (role_id, binding_name, trigger_type, trigger_config) "
                       "VALUES ('r1', 'daily', 'manual', '{}')"),
            "UNIQUE constraint failed: role_workflows.role_id, role_workflows.binding_name");
  ASSERT_EQ(exec_error(conn(), "DELETE FROM roles WHERE id = 'r1'"), "");
  // The cascade took the binding of r1 and left its namesake under r2, whose is_active of 1 comes
  // from the column default.
  EXPECT_EQ(query_rows(conn(), "SELECT role_id, workflow_ref, is_active FROM role_workflows"),
            (std::vector<Row>{{"r2", "", "1"}}));
}

}  // namespace
}  // namespace vexo::db::schema_test
