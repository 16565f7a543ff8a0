// The role tool's "update" action on a migrated database and a temporary user roles directory.
#include <gtest/gtest.h>

#include "tools/role/role_tool_fixture.hpp"

namespace vexo::tools::role_tool {
namespace {

using Json = nlohmann::json;

// Starts the tests from a role made by the real create action, so files, rows, jobs and the active
// entry agree before update touches them.
class RoleUpdateTest : public RoleToolTest {
 protected:
  // A user role "brief" made by create, with the bindings "a" (schedule) and "b" (manual).
  std::string create_brief() {
    // "a" gets a cron job and "b", which has steps but no trigger, gets none. The job counts below
    // rely on that difference.
    const auto created = call(Json::parse(R"({"action": "create", "name": "brief", "description": "d",
        "automations": [{"name": "a", "schedule": "hourly"}, {"name": "b", "steps": ["x"]}]})"));
    // ASSERT_FALSE cannot be used here: on failure it returns without a value, which does not
    // compile in a function that returns a string.
    EXPECT_FALSE(created.is_error) << created.content;
    // Without a WHERE clause this relies on "brief" being the only row, so call it before
    // insert_role.
    return db_.text("SELECT id FROM roles").value_or("");
  }
  std::filesystem::path brief_dir() const { return db_.dir() / "user" / "roles" / "brief"; }
};

TEST_F(RoleUpdateTest, NoChangeFieldStillStoresTheRowAndKeepsItsPricing) {
  insert_role("r1", "Plain");
  // The old updated_at shows whether the row was written: (updated_at > 5) yields 1 only after a
  // new store, even though the message reports no changes. The pricing values are not part of the
  // input and must survive that store.
  db_.exec("UPDATE roles SET pricing_model = 'flat', pricing_cost = 1.5, updated_at = 5");
  const auto result = call(Json{{"action", "update"}, {"name", "plain"}});
  EXPECT_FALSE(result.is_error);
  EXPECT_EQ(result.content, "No changes made to role 'Plain'.");
  EXPECT_EQ(db_.value("SELECT pricing_model || ' ' || pricing_cost || ' ' || (updated_at > 5) FROM roles"),
            "flat 1.5 1");
}

TEST_F(RoleUpdateTest, Refusals) {
  // "one" has both a row and a directory, while "two" has only a directory, so the rename conflict
  // must be found on disk.
  insert_role("r1", "one");
  user_role("one", "d");
  user_role("two", "d");
  const std::pair<Json, std::string> cases[] = {
      {Json{{"action", "update"}}, "'name' is required to identify the role to update"},
      {Json{{"action", "update"}, {"name", "zzz"}},
       "Role 'zzz' not found. Use role(action: \"list\") to see available roles."},
      {Json{{"action", "update"}, {"name", "one"}, {"new_name", "two"}}, "Cannot rename: 'two' already exists"},
      {Json{{"action", "update"}, {"name", "one"}, {"new_name", "../x"}}, "Invalid role name: '../x'"},
  };
  for (const auto& [input, error] : cases) {
    const auto result = call(input);
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(result.content, error);
  }
  // Both the row and the directory still carry the old name, so a refused rename has moved
  // neither.
  EXPECT_EQ(db_.text("SELECT name FROM roles"), "one");
  EXPECT_TRUE(std::filesystem::exists(db_.dir() / "user" / "roles" / "one" / "ROLE.md"));
}

TEST_F(RoleUpdateTest, RenameMovesTheDirectoryOrOnlyTheRow) {
  const std::string id = create_brief();
  const auto result = call(Json{{"action", "update"}, {"name", "BRIEF"}, {"new_name", "digest"}});
  // The id stays the same through a rename, which is why active_ can still be searched with it.
  // The "live role updated" line appears because create had activated the role.
  EXPECT_EQ(result.content, "Updated role 'digest' (id: " + id + "):\n- renamed to 'digest'\n- live role updated");
  EXPECT_FALSE(std::filesystem::exists(brief_dir()));
  EXPECT_TRUE(std::filesystem::exists(db_.dir() / "user" / "roles" / "digest" / "ROLE.md"));
  // The stored path has to follow the move, or the row would point to a directory that no longer
  // exists.
  EXPECT_EQ(db_.text("SELECT pakt_path FROM roles"), (db_.dir() / "user" / "roles" / "digest").string());
  EXPECT_EQ(active_->find(id)->name, "digest");

  // This role has no directory to move and no active entry, so the row changes and the live line
  // is absent.
  insert_role("r2", "rowonly");
  EXPECT_EQ(call(Json{{"action", "update"}, {"name", "rowonly"}, {"new_name", "renamed"}}).content,
            "Updated role 'renamed' (id: r2):\n- renamed to 'renamed'");
  EXPECT_EQ(db_.text("SELECT name FROM roles WHERE id = 'r2'"), "renamed");
}

TEST_F(RoleUpdateTest, RemovedAutomationsLeaveRowsJobsAndTheStoredConfiguration) {
  const std::string id = create_brief();
  // The inner braces become a JSON array, since their elements are not key and value pairs. The 7
  // is no string and is passed over without an error.
  const auto result = call(Json{{"action", "update"}, {"name", "brief"}, {"remove_automations", {"a", 7}}});
  EXPECT_EQ(result.content, "Updated role 'brief' (id: " + id + "):\n- removed automation 'a'\n- live role updated");
  EXPECT_EQ(db_.value("SELECT group_concat(binding_name) FROM role_workflows"), "b");
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM cron_jobs"), "0");
  const Json stored = Json::parse(db_.text("SELECT frontmatter FROM roles").value_or(""));
  EXPECT_FALSE(stored["workflows"].contains("a"));
  EXPECT_TRUE(stored["workflows"].contains("b"));
  // The configuration lives in the column, in role.json and in the active entry. An update has to
  // change all three, or they drift apart.
  EXPECT_EQ(Json::parse(read(brief_dir() / "role.json")), stored);
  EXPECT_FALSE(active_->find(id)->config["workflows"].contains("a"));
  // Create and update together leave exactly one restart on record, written as id:name.
  EXPECT_EQ(restarted_, std::vector<std::string>{id + ":brief"});

  // A later activate reads the stored configuration: the removed binding does not come back.
  call(Json{{"action", "activate"}, {"name", "brief"}});
  EXPECT_EQ(db_.value("SELECT group_concat(binding_name) FROM role_workflows"), "b");
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM cron_jobs"), "0");
}

TEST_F(RoleUpdateTest, ReplacingAllAutomations) {
  const std::string id = create_brief();
  // Plants a job for a binding the role does not have. Replacing the automations must clear it
  // too, so deleting only the jobs of the known bindings would not be enough.
  db_.exec(
      "INSERT INTO cron_jobs (name, schedule, command, task_type) VALUES ('role-' || ?1 || '-stale', "
      "'* * * * * * *', 'x', 'role_workflow')",
      id);
  auto result = call(Json::parse(R"({"action": "update", "name": "brief",
      "automations": [{"name": "c", "schedule": "0 7 * * *"}]})"));
  EXPECT_EQ(result.content,
            "Updated role 'brief' (id: " + id + "):\n- replaced all automations (1 total)\n- live role updated");
  EXPECT_EQ(db_.value("SELECT group_concat(binding_name || '=' || trigger_config) FROM role_workflows"),
            "c=0 0 7 * * * *");
  EXPECT_EQ(db_.value("SELECT group_concat(name) FROM cron_jobs"), "role-" + id + "-c");
  EXPECT_EQ(Json::parse(read(brief_dir() / "role.json"))["workflows"].size(), 1u);

  // An empty array is an order to remove everything, unlike a missing field, which counts as no
  // change.
  result = call(Json{{"action", "update"}, {"name", "brief"}, {"automations", Json::array()}});
  EXPECT_EQ(result.content, "Updated role 'brief' (id: " + id + "):\n- removed all automations\n- live role updated");
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM role_workflows"), "0");
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM cron_jobs"), "0");
  // The column returns to "{}", the same value a create without automations stores, not an object
  // with an empty workflows member.
  EXPECT_EQ(db_.text("SELECT frontmatter FROM roles"), "{}");
}

TEST_F(RoleUpdateTest, AddedAutomationsReplaceSameNamedBindingsAndKeepTheOthers) {
  const std::string id = create_brief();
  // In this raw string the JSON text decodes to a backslash and an n, which the tool then turns
  // into the line break seen in ROLE.md.
  const auto result = call(Json::parse(R"({"action": "update", "name": "brief", "description": "new",
      "role_md": "P\\nQ", "add_automations": [{"name": "b", "schedule": "every 2 hours"}]})"));
  EXPECT_EQ(result.content, "Updated role 'brief' (id: " + id +
                                "):\n- description updated\n- persona (ROLE.md) updated\n- added automations: b\n- "
                                "live role updated");
  const Json stored = Json::parse(db_.text("SELECT frontmatter FROM roles").value_or(""));
  EXPECT_EQ(stored["workflows"]["b"]["trigger"]["cron"], "0 0 */2 * * * *");
  // "a" was not named in the update and keeps the cron form of "hourly".
  EXPECT_EQ(stored["workflows"]["a"]["trigger"]["cron"], "0 0 * * * * *");
  EXPECT_EQ(read(brief_dir() / "ROLE.md"), "P\nQ");
  EXPECT_EQ(db_.value("SELECT description || '|' || role_md FROM roles"), "new|P\nQ");
  EXPECT_EQ(active_->find(id)->role_prompt, "P\nQ");
  // One job is kept for "a" and one is new for "b", which had no schedule before.
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM cron_jobs"), "2");
}

}  // namespace
}  // namespace vexo::tools::role_tool
