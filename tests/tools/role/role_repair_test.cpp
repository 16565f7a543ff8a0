// The role tool's "repair" action on a seeded installation.
#include <gtest/gtest.h>

#include "tools/role/role_tool_fixture.hpp"

namespace vexo::tools::role_tool {
namespace {

using Json = nlohmann::json;

// The ids come in two forms: 36 characters in UUID layout, and 24 hexadecimal digits for a role
// installed by code.
constexpr const char* kLegacyId = "11111111-2222-4333-8444-555555555555";
// No role row is ever inserted for this id; only a job names it, which is what makes that job an
// orphan.
constexpr const char* kDeletedId = "99999999-2222-4333-8444-555555555555";
constexpr const char* kCodeId = "0123456789abcdef01234567";

// Seeds one role whose schedule is in five-field form everywhere it is kept, one role with nothing
// to fix, and jobs on both sides of the orphan rule.
class RoleRepairTest : public RoleToolTest {
 protected:
  void SetUp() override {
    // Has to come first, since it checks the database and connects the worker link before anything
    // is seeded.
    RoleToolTest::SetUp();
    const std::string five_field = R"({"workflows":{"m":{"trigger":{"type":"schedule","cron":"0 7 * * *"}}}})";
    insert_role(kLegacyId, "legacy", five_field);
    db_.exec("UPDATE roles SET installed_at = 200 WHERE id = ?1", std::string(kLegacyId));
    write("user/roles/legacy/role.json", five_field);
    // The optional columns are filled so that a repair which rewrites the row and loses them would
    // be noticed.
    db_.exec(
        "INSERT INTO role_workflows (role_id, binding_name, trigger_type, trigger_config, description, inputs, emit, "
        "activities) VALUES (?1, 'm', 'schedule', '0 7 * * *', 'morning', '{\"k\":1}', 'done', "
        "'[{\"id\":\"step-1\",\"intent\":\"go\"}]')",
        std::string(kLegacyId));
    db_.exec("INSERT INTO cron_jobs (name, schedule, command, task_type) VALUES (?1, '0 7 * * *', ?2, 'role_workflow')",
             "role-" + std::string(kLegacyId) + "-m", "role:" + std::string(kLegacyId) + ":m");
    insert_role(kCodeId, "Trader", "");
    db_.exec("UPDATE roles SET installed_at = 100 WHERE id = ?1", std::string(kCodeId));
    // Only the second job is an orphan. The first belongs to an existing role although no workflow
    // row matches it, and the third has no role but another task type, so both must stay.
    db_.exec(
        "INSERT INTO cron_jobs (name, schedule, command, task_type) VALUES "
        "(?1, '0 0 7 * * * *', 'c', 'role_workflow'), (?2, '0 0 7 * * * *', 'c', 'role_workflow'), "
        "('role-zzz-x', '0 0 7 * * * *', 'c', 'agent')",
        "role-" + std::string(kCodeId) + "-daily", "role-" + std::string(kDeletedId) + "-x");
  }
};

TEST_F(RoleRepairTest, NormalisesRowsAndFrontmatterAndRemovesOnlyOrphanJobs) {
  // The entry starts with a null configuration, so whatever it holds afterwards was put there by
  // the repair.
  active_->roles[kLegacyId] = agent::RoleEntry{kLegacyId, "legacy", "P", nullptr};
  const auto result = call(Json{{"action", "repair"}});
  EXPECT_FALSE(result.is_error);
  // The workflow row and the frontmatter count as separate issues. The job's schedule is corrected
  // as well, as checked below, but is not reported.
  EXPECT_EQ(result.content,
            "Repaired 3 issues:\n- fixed legacy/m: '0 7 * * *' → '0 0 7 * * * *'\n"
            "- fixed legacy/m frontmatter: '0 7 * * *' → '0 0 7 * * * *'\n"
            "- removed orphan cron job: role-" +
                std::string(kDeletedId) + "-x (role deleted)");
  EXPECT_EQ(
      db_.value("SELECT trigger_config || '|' || description || '|' || inputs || '|' || emit FROM role_workflows"),
      "0 0 7 * * * *|morning|{\"k\":1}|done");
  // The activity is compared as parsed JSON and has gained no default fields, so the repair leaves
  // it as it was.
  EXPECT_EQ(Json::parse(db_.value("SELECT activities FROM role_workflows")),
            Json::parse(R"([{"id":"step-1","intent":"go"}])"));
  EXPECT_EQ(db_.value("SELECT schedule || '|' || command FROM cron_jobs WHERE name LIKE 'role-1111%'"),
            "0 0 7 * * * *|role:" + std::string(kLegacyId) + ":m");
  const std::string stored = db_.text("SELECT frontmatter FROM roles WHERE name = 'legacy'").value_or("");
  EXPECT_EQ(Json::parse(stored)["workflows"]["m"]["trigger"]["cron"], "0 0 7 * * * *");
  // The file must hold the very same text as the column, not just equal JSON.
  EXPECT_EQ(read(db_.dir() / "user" / "roles" / "legacy" / "role.json"), stored);
  // The inner query sorts the names, because group_concat alone promises no order.
  EXPECT_EQ(db_.value("SELECT group_concat(name, ',') FROM (SELECT name FROM cron_jobs ORDER BY name)"),
            "role-" + std::string(kCodeId) + "-daily,role-" + std::string(kLegacyId) + "-m,role-zzz-x");
  // The active entry was refreshed from the configuration stored before this repair.
  EXPECT_EQ(active_->find(kLegacyId)->config["workflows"]["m"]["trigger"]["cron"], "0 7 * * *");

  // A second run finds nothing, which shows that the first left every checked place in its final
  // form.
  EXPECT_EQ(call(Json{{"action", "repair"}}).content, "No repairs needed for all roles.");
}

TEST_F(RoleRepairTest, NamedRepairTouchesOnlyThatRoleButStillRemovesOrphans) {
  // Trader itself needs no change, so the one issue is the orphan, which is removed whichever role
  // is named.
  EXPECT_EQ(call(Json{{"action", "repair"}, {"name", "TRADER"}}).content,
            "Repaired 1 issues:\n- removed orphan cron job: role-" + std::string(kDeletedId) + "-x (role deleted)");
  // The other role's row keeps its five fields, since a named repair must not reach it.
  EXPECT_EQ(db_.value("SELECT trigger_config FROM role_workflows"), "0 7 * * *");
  EXPECT_EQ(call(Json{{"action", "repair"}, {"name", "TRADER"}}).content, "No repairs needed for TRADER.");
  // An unknown name is an error, unlike a known role without issues.
  const auto missing = call(Json{{"action", "repair"}, {"name", "nobody"}});
  EXPECT_TRUE(missing.is_error);
  EXPECT_EQ(missing.content, "Role 'nobody' not found.");
}

}  // namespace
}  // namespace vexo::tools::role_tool
