// The role tool's "activate", "deactivate", "delete", "list", "info" and "stats" actions.
#include <gtest/gtest.h>

#include "tools/role/role_tool_fixture.hpp"

namespace vexo::tools::role_tool {
namespace {

using Json = nlohmann::json;

// One scheduled workflow and one skill, which is where the "1 workflows, 1 skills" in the expected
// replies comes from.
constexpr const char* kConfig = R"({"workflows":{"m":{"trigger":{"type":"schedule","cron":"0 7 * * *"}}},)"
                                R"("skills":["@org/skills/news"]})";

// The role starts as files alone. Activation has to create its row, register its schedule and put
// it in the active set, and a second activation must reuse all of that.
TEST_F(RoleToolTest, ActivateCreatesOneRowForAUserRoleAndRegistersItsSchedules) {
  user_role("helper", "Helps", kConfig);
  // The name is matched without regard to case, while the reply uses the role's own spelling.
  auto result = call(Json{{"action", "activate"}, {"name", "HELPER"}});
  const auto id = db_.text("SELECT id FROM roles");
  ASSERT_TRUE(id.has_value());
  // A role without a catalogue id gets a generated one of 36 characters, the length of a UUID in
  // text form.
  EXPECT_EQ(id->size(), 36u);
  EXPECT_EQ(result.content, "Activated role: helper (id: " + *id + ")\nDependencies: 1 workflows, 1 skills");
  EXPECT_EQ(db_.text("SELECT pakt_path FROM roles"), (db_.dir() / "user" / "roles" / "helper").string());
  // The generated id is part of the job's name, so the query looks it up; this relies on there
  // being exactly one role.
  EXPECT_EQ(db_.value("SELECT schedule FROM cron_jobs WHERE name = 'role-' || (SELECT id FROM roles) || '-m'"),
            "0 0 7 * * * *");
  // The prompt is the body of ROLE.md below its front matter, as user_role wrote it.
  EXPECT_EQ(active_->find(*id)->role_prompt, "Be helper.");

  result = call(Json{{"action", "activate"}, {"name", "helper"}});
  EXPECT_FALSE(result.is_error);
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM roles"), "1");
  EXPECT_EQ(active_count(), 1u);
}

TEST_F(RoleToolTest, ActivateEnablesADisabledRowAndGivesACodeInstalledRoleItsConfiguration) {
  // A role installed by code: its row has the catalogue's id and an empty configuration; its files are in
  // the store's directory with a role.json.
  insert_role("0123456789abcdef01234567", "Trader", "", 0);
  write("vexo/roles/trader/ROLE.md", "---\nname: Trader\ndescription: Trades\n---\nTrade.");
  write("vexo/roles/trader/role.json", kConfig);
  const auto result = call(Json{{"action", "activate"}, {"name", "trader"}});
  EXPECT_EQ(result.content,
            "Activated role: Trader (id: 0123456789abcdef01234567)\nDependencies: 1 workflows, 1 skills");
  // Count and flag are read as one text: "1 1" means a single row that is now enabled, so the
  // existing row was used.
  EXPECT_EQ(db_.value("SELECT COUNT(*) || ' ' || is_enabled FROM roles"), "1 1");
  // The row began with an empty configuration, so this cron text can only come from role.json. It
  // is kept as written there, with five fields.
  const Json stored = Json::parse(db_.text("SELECT frontmatter FROM roles").value_or("null"));
  EXPECT_EQ(stored["workflows"]["m"]["trigger"]["cron"], "0 7 * * *");
  EXPECT_EQ(db_.value("SELECT command FROM cron_jobs"), "role:0123456789abcdef01234567:m");

  // Found by its exact id as well, without a second row; an enabled row stays enabled.
  call(Json{{"action", "activate"}, {"name", "0123456789abcdef01234567"}});
  EXPECT_EQ(db_.value("SELECT COUNT(*) || ' ' || is_enabled FROM roles"), "1 1");
}

TEST_F(RoleToolTest, ActivateAndDeactivateTexts) {
  EXPECT_EQ(call(Json{{"action", "activate"}}).content, "'name' is required to activate a role");
  EXPECT_EQ(call(Json{{"action", "activate"}, {"name", "x"}}).content,
            "Role 'x' not found. Use role(action: \"list\") to see available roles.");
  EXPECT_EQ(call(Json{{"action", "deactivate"}}).content, "No roles are active.");
  // With nothing active the list after the colon is empty, but the text still ends in its
  // separator.
  EXPECT_EQ(call(Json{{"action", "deactivate"}, {"name", "x"}}).content, "Role 'x' is not active. Active roles: ");
  // An enabled row is not yet an active role; each has to be activated before deactivate can find
  // it.
  insert_role("id-a", "Alpha");
  insert_role("id-b", "Beta");
  call(Json{{"action", "activate"}, {"name", "alpha"}});
  call(Json{{"action", "activate"}, {"name", "beta"}});
  auto result = call(Json{{"action", "deactivate"}, {"name", "Gamma"}});
  // The reply repeats the caller's spelling of the unknown name and lists the active roles under
  // their own.
  EXPECT_EQ(result.content, "Role 'Gamma' is not active. Active roles: Alpha, Beta");
  EXPECT_TRUE(result.is_error);
  // The id works in place of the name, and it too is matched without regard to case.
  EXPECT_EQ(call(Json{{"action", "deactivate"}, {"name", "ID-A"}}).content, "Deactivated role: Alpha");
  EXPECT_EQ(call(Json{{"action", "deactivate"}, {"name", "BETA"}}).content, "Deactivated role: Beta");
  // Both were removed one at a time above, so they are activated again to give the call without a
  // name something to clear.
  call(Json{{"action", "activate"}, {"name", "alpha"}});
  call(Json{{"action", "activate"}, {"name", "beta"}});
  EXPECT_EQ(call(Json{{"action", "deactivate"}}).content, "Deactivated all roles: Alpha, Beta");
  // Deactivation changes the active set alone; the rows stay enabled.
  EXPECT_EQ(db_.value("SELECT group_concat(is_enabled) FROM roles"), "1,1");
}

TEST_F(RoleToolTest, DeleteRemovesEverythingOfTheRoleAndStopsItsWorker) {
  // Creating the role through the tool gives it rows, jobs, files and an active entry at once, so
  // that each can be seen to disappear.
  const auto created = call(Json::parse(R"({"action": "create", "name": "gone", "description": "d",
      "automations": [{"name": "a", "schedule": "hourly"}, {"name": "b", "schedule": "daily"}]})"));
  ASSERT_FALSE(created.is_error) << created.content;
  const std::string id = db_.text("SELECT id FROM roles").value_or("");
  // This job ends in the same binding name "a" but belongs to another role. It must survive, so
  // jobs have to be picked by role id and not by binding.
  db_.exec("INSERT INTO cron_jobs (name, schedule, command, task_type) VALUES ('role-other-a', 's', 'c', 't')");
  const auto result = call(Json{{"action", "delete"}, {"name", "GONE"}});
  EXPECT_EQ(result.content, "Deleted role 'gone' (id: " + id + "). Removed from DB, registry, and filesystem.");
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM roles"), "0");
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM role_workflows"), "0");
  EXPECT_EQ(db_.value("SELECT group_concat(name) FROM cron_jobs"), "role-other-a");
  EXPECT_FALSE(std::filesystem::exists(db_.dir() / "user" / "roles" / "gone"));
  EXPECT_EQ(active_count(), 0u);
  // Comparing the whole vector proves exactly one stop, asked for by id and not by name.
  EXPECT_EQ(stopped_, std::vector<std::string>{id});

  EXPECT_EQ(call(Json{{"action", "delete"}}).content, "'name' is required to delete a role");
  // A role that has files but no row counts as not found, and its directory must be left alone.
  user_role("fileonly", "d");
  EXPECT_EQ(call(Json{{"action", "delete"}, {"name", "fileonly"}}).content, "Role 'fileonly' not found.");
  EXPECT_TRUE(std::filesystem::exists(db_.dir() / "user" / "roles" / "fileonly"));
}

TEST_F(RoleToolTest, ListAndInfoTexts) {
  EXPECT_EQ(call(Json{{"action", "list"}}).content, "No roles available.");
  EXPECT_EQ(call(Json{{"action", "info"}}).content, "No roles are currently active.");
  // This role lies one directory deeper than a plain roles/name path and still has to be
  // discovered.
  write("vexo/roles/x/inst/ROLE.md", "---\nname: inst\ndescription: Installed\n---\nI.");
  user_role("mine", "Mine", kConfig);
  // Row r1 shares its exact name with the files and is listed once with them. Row r2 differs in
  // case and is disabled, and gets a line of its own, which makes three roles together with inst.
  insert_role("r1", "mine");
  insert_role("r2", "Mine");
  db_.exec("UPDATE roles SET is_enabled = 0, description = '' WHERE id = 'r2'");
  call(Json{{"action", "activate"}, {"name", "inst"}});
  EXPECT_EQ(call(Json{{"action", "list"}}).content,
            "3 roles available (1 active: inst):\n- [installed] inst — Installed\n- [user] mine — Mine\n"
            "- [db/disabled] Mine — -");

  // The files take precedence in the source line although a row of that name exists. The missing
  // version shows as a dash, and the schedule appears as written in role.json.
  const auto info = call(Json{{"action", "info"}, {"name", "mine"}});
  EXPECT_EQ(
      info.content,
      "Name: mine\nVersion: -\nDescription: Mine\nSource: user-created\n\nWorkflows:\n  - m [schedule(0 7 * * *)] "
      "\n\nSkills: @org/skills/news\n\nPersona:\nBe mine.");
  // In UTF-8 the last letter takes two bytes, so the persona has 200 characters but 201 bytes. A
  // cut after 200 bytes would split that letter; it is dropped whole, leaving 199 bytes before the
  // dots.
  const std::string long_persona = std::string(199, 'a') + "é";
  insert_role("r3", "long", "{}", 1, long_persona);
  call(Json{{"action", "deactivate"}});
  call(Json{{"action", "activate"}, {"name", "long"}});
  EXPECT_EQ(call(Json{{"action", "info"}}).content,
            "Active roles (1):\n\n**long** (id: r3)\n" + std::string(199, 'a') + "...");
  EXPECT_EQ(call(Json{{"action", "info"}, {"name", "nope"}}).content, "Role 'nope' not found.");
}

TEST_F(RoleToolTest, StatsTexts) {
  EXPECT_EQ(call(Json{{"action", "stats"}}).content, "'name' is required to get role stats");
  EXPECT_EQ(call(Json{{"action", "stats"}, {"name", "x"}}).content,
            "Role 'x' not found. Use role(action: \"list\") to see available roles.");
  insert_role("r1", "Busy");
  EXPECT_EQ(call(Json{{"action", "stats"}, {"name", "busy"}}).content,
            "## Stats for Busy\n\nNo workflow runs recorded yet.");
  // Runs are tied to a role through a workflow whose id is "role:" followed by the role id.
  db_.exec("INSERT INTO workflows (id, name, definition) VALUES ('role:r1', 'Busy', '{}')");
  // Both runs last 60 seconds (200 - 140 and 100 - 40), hence an average of 1m 0s, and their
  // tokens add up to 120. SQLite holds its clock still within the statement, so the differences
  // are exact.
  db_.exec(
      "INSERT INTO workflow_runs (id, workflow_id, trigger_type, status, total_tokens_used, error, error_activity, "
      "started_at, completed_at) VALUES "
      "('1', 'role:r1', 'schedule', 'completed', 100, NULL, NULL, unixepoch() - 200, unixepoch() - 140), "
      "('2', 'role:r1', 'schedule', 'failed', 20, 'boom', 'step-1', unixepoch() - 100, unixepoch() - 40)");
  const auto text = call(Json{{"action", "stats"}, {"name", "busy"}}).content;
  // The time of the last run varies, so the checks cover the fixed text before, between and after
  // the times.
  EXPECT_TRUE(
      text.starts_with("## Stats for Busy\n\nRuns: 2 total (1 completed, 1 failed, 0 cancelled, 0 running)\n"
                       "Tokens: 120 total\nAvg duration: 1m 0s\nLast run: "))
      << text;
  EXPECT_NE(text.find("\nLast error: \"boom\"\n\n### Recent Errors\n1. ["), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("] activity \"step-1\": boom")) << text;
}

}  // namespace
}  // namespace vexo::tools::role_tool
