/*
 * Drives the role tool through call() and find_role() on a temporary database and directory tree.
 * The create tests follow one JSON input into the places a role lives: files under user/roles,
 * rows in roles and role_workflows, a cron_jobs row and the active_ registry. The refusal tests
 * then check that a create that fails leaves no role row. Seeding with user_role, write and
 * insert_role has to come before the call under test, because both name lookups and name conflicts
 * depend on what is already there.
 */
#include "tools/role/role_tool.hpp"

#include <gtest/gtest.h>

#include "tools/role/role_tool_fixture.hpp"

namespace vexo::tools::role_tool {
namespace {

using Json = nlohmann::json;

TEST_F(RoleToolTest, DescribesItselfToTheModel) {
  const std::string description = tool_.description();
  // size() counts bytes, so a non-ASCII character such as the dash in the first sentence counts
  // more than once. An edit to the description has to bring a new number here.
  EXPECT_EQ(description.size(), 2879u);
  EXPECT_TRUE(description.starts_with("Manage agent roles — who the agent is"));
  EXPECT_TRUE(description.ends_with("role(action: \"install\", code: \"ROLE-ABCD-1234\")"));
  const Json schema = tool_.schema();
  // The schema demands nothing but the action; needs of a single action, such as a name for
  // create, are enforced at run time with the messages that CreateRefusals lists.
  EXPECT_EQ(schema["required"], Json::array({"action"}));
  EXPECT_EQ(schema["properties"]["automations"]["items"]["required"], Json::array({"name"}));
  EXPECT_EQ(schema["properties"]["role_json"]["type"], Json::array({"string", "object"}));
  EXPECT_EQ(schema["properties"]["action"]["enum"].size(), 10u);
  EXPECT_FALSE(tool_.requires_approval_for(Json::object()));
  EXPECT_FALSE(tool_.resource_kind(Json::object()).has_value());
}

TEST_F(RoleToolTest, UnknownActionsNameTheAvailableOnes) {
  // A name in the wrong case, a missing action, an input that is no object and an action that is
  // no string all take the same error path. Looking up a key by name in a JSON array would throw,
  // so the tool has to test the shape first.
  for (const Json& input : {Json{{"action", "List"}}, Json::object(), Json::array({1}), Json{{"action", 3}}}) {
    const auto result = call(input);
    EXPECT_TRUE(result.is_error);
    EXPECT_TRUE(
        result.content.ends_with("'. Available: list, activate, deactivate, info, create, update, delete, "
                                 "install, repair, stats"))
        << result.content;
  }
  // 22 is the length of the sentence up to and including its full stop, before the list of
  // actions.
  EXPECT_EQ(call(Json{{"action", "List"}}).content.substr(0, 22), "Unknown action 'List'.");
}

TEST_F(RoleToolTest, FindRoleLooksInUserThenInstalledThenDatabaseRows) {
  // Two names exist twice on purpose: "morning-briefing" as a user and an installed role, "night"
  // as an installed role and a row. The description that comes back shows which source won.
  user_role("morning-briefing", "from user");
  write("vexo/roles/acme/morning-briefing/ROLE.md", "---\nname: morning-briefing\ndescription: installed\n---\nX");
  write("vexo/roles/acme/night/ROLE.md", "---\nname: night\ndescription: installed night\n---\nY");
  insert_role("row-1", "Ünicode", R"({"workflows":{}})");
  insert_role("row-2", "broken", "not json");
  insert_role("row-3", "night", "{}");

  auto user = tool_.find_role("Morning-Briefing");
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->def.description, "from user");
  EXPECT_TRUE(user->is_user);
  auto installed = tool_.find_role("NIGHT");
  ASSERT_TRUE(installed.has_value());
  EXPECT_EQ(installed->def.description, "installed night");
  EXPECT_FALSE(installed->is_user);

  auto by_name = tool_.find_role("ünicode");  // only rows compare non-ASCII letters without case
  ASSERT_TRUE(by_name.has_value());
  EXPECT_EQ(by_name->def.id, "row-1");
  // For a role known only from its row, dir is the value of installed_dir() itself, so a caller
  // cannot take dir as a folder that belongs to this role.
  EXPECT_EQ(by_name->dir, tool_.installed_dir());
  EXPECT_TRUE(by_name->config.has_value());
  EXPECT_FALSE(by_name->version.has_value());
  EXPECT_FALSE(by_name->is_user);
  // An id finds a row just as a name does. Its frontmatter is not JSON, which empties config but
  // does not hide the role.
  auto by_id = tool_.find_role("row-2");
  ASSERT_TRUE(by_id.has_value());
  EXPECT_EQ(by_id->def.name, "broken");
  EXPECT_FALSE(by_id->config.has_value());
  // Ids compare with case, unlike names.
  EXPECT_FALSE(tool_.find_role("ROW-2").has_value());
  EXPECT_FALSE(tool_.find_role("nobody").has_value());
}

TEST_F(RoleToolTest, FindRoleSearchesOnlyTheNewest500Rows) {
  insert_role("oldest", "oldest");
  // This has to run while "oldest" is the only row. It then sorts behind the 500 rows inserted
  // next and lands in place 501, one past the search window.
  db_.exec("UPDATE roles SET installed_at = 1");
  for (int i = 0; i < 500; ++i) insert_role("id-" + std::to_string(i), "r" + std::to_string(i));
  EXPECT_FALSE(tool_.find_role("oldest").has_value());
  EXPECT_TRUE(tool_.find_role("r0").has_value());
}

TEST_F(RoleToolTest, CreateWithAutomationsWritesFilesRowsJobsAndTheActiveEntry) {
  // The three automations cover three trigger kinds: a schedule, an interval with a window
  // (heartbeat) and a list of sources (event).
  const Json input = Json::parse(R"({"action": "create", "name": "brief", "description": "Daily brief",
      "automations": [{"name": "morning", "schedule": "daily at 7am", "steps": ["Gather", "Write"]},
                      {"name": "check", "interval": "15m", "window": "08:00-18:00"},
                      {"name": "watch", "sources": ["a", "b"]}]})");
  const auto result = call(input);
  ASSERT_FALSE(result.is_error) << result.content;
  const auto id = db_.text("SELECT id FROM roles WHERE name = 'brief'");
  ASSERT_TRUE(id.has_value());
  // The automations appear sorted by name, not in input order, and "daily at 7am" already appears
  // in its seven-field cron form.
  EXPECT_EQ(result.content,
            "Created role 'brief' (id: " + *id +
                ")\nAutomations: check [heartbeat(15m, 08:00-18:00)], morning [schedule(0 0 7 * * * *)], "
                "watch [event(a, b)]\nRole activated and visible in sidebar.\nNote: heartbeat/event "
                "background loops start on server restart or via REST activate.");
  const auto dir = db_.dir() / "user" / "roles" / "brief";
  // With no role_md given, the persona text is built from the name and the description.
  EXPECT_EQ(read(dir / "ROLE.md"), "---\nname: brief\ndescription: Daily brief\n---\nYou are brief. Daily brief");
  EXPECT_EQ(Json::parse(read(dir / "manifest.json")),
            (Json{{"description", "Daily brief"}, {"name", "brief"}, {"type", "role"}, {"version", "1.0.0"}}));
  // Compared as text, not as parsed JSON: the file and the frontmatter column must hold the same
  // bytes.
  EXPECT_EQ(read(dir / "role.json"), db_.text("SELECT frontmatter FROM roles").value_or(""));
  EXPECT_EQ(db_.text("SELECT pakt_path FROM roles"), dir.string());
  // trigger_config packs a trigger into one string: '|' joins interval and window, ',' joins event
  // sources. The sorted subquery gives the joined result a steady order.
  EXPECT_EQ(db_.value("SELECT group_concat(binding_name || '=' || trigger_config, ';') FROM "
                      "(SELECT * FROM role_workflows ORDER BY binding_name)"),
            "check=15m|08:00-18:00;morning=0 0 7 * * * *;watch=a,b");
  // The schedule automation becomes a job whose name and command both carry the role id and the
  // binding name, so the job can be traced back to its binding.
  EXPECT_EQ(db_.value("SELECT name || '|' || command || '|' || task_type FROM cron_jobs"),
            "role-" + *id + "-morning|role:" + *id + ":morning|role_workflow");
  const auto entry = active_->find(*id);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->name, "brief");
  EXPECT_EQ(entry->config["workflows"]["morning"]["trigger"]["cron"], "0 0 7 * * * *");
}

TEST_F(RoleToolTest, CreateWithADescriptionOnlyStoresAnEmptyConfiguration) {
  // The C++ literal holds a backslash followed by the letter n, not a line break. The tool turns
  // that pair into a real newline, as the ROLE.md check shows.
  const auto result = call(Json{{"action", "create"}, {"name", "plain"}, {"role_md", "Line one\\nLine two"}});
  ASSERT_FALSE(result.is_error) << result.content;
  EXPECT_TRUE(result.content.ends_with(")\nRole activated and visible in sidebar.")) << result.content;
  const auto dir = db_.dir() / "user" / "roles" / "plain";
  EXPECT_EQ(read(dir / "ROLE.md"), "Line one\nLine two");
  // Without automations no role.json is written, yet the column gets "{}" rather than an empty
  // value, so it still parses as JSON.
  EXPECT_FALSE(std::filesystem::exists(dir / "role.json"));
  EXPECT_TRUE(std::filesystem::exists(dir / "manifest.json"));
  EXPECT_EQ(db_.text("SELECT frontmatter FROM roles"), "{}");
}

TEST_F(RoleToolTest, CreateRefusals) {
  user_role("taken", "x");
  // The explicit length keeps the zero byte inside the string; built from the bare literal, the
  // name would end after "a".
  const std::string nul_name("a\0b", 3);
  struct Case {
    Json input;
    std::string error;
  };
  // The name becomes a directory name, so ".." and "a/b" would point outside the role's own folder
  // and are turned down.
  const Case cases[] = {
      {Json{{"action", "create"}, {"description", "d"}}, "'name' is required to create a role"},
      {Json{{"action", "create"}, {"name", "n"}}, "either 'role_md' or 'description' is required to create a role"},
      {Json{{"action", "create"}, {"name", ".."}, {"description", "d"}}, "Invalid role name: '..'"},
      {Json{{"action", "create"}, {"name", "a/b"}, {"description", "d"}}, "Invalid role name: 'a/b'"},
      {Json{{"action", "create"}, {"name", nul_name}, {"description", "d"}}, "Invalid role name: '" + nul_name + "'"},
      {Json{{"action", "create"}, {"name", "taken"}, {"description", "d"}},
       "Role 'taken' already exists at " + (db_.dir() / "user" / "roles" / "taken").string()},
  };
  for (const auto& c : cases) {
    const auto result = call(c.input);
    EXPECT_TRUE(result.is_error);
    EXPECT_EQ(result.content, c.error);
  }
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM roles"), "0");
  EXPECT_FALSE(std::filesystem::exists(db_.dir() / "user" / "roles" / "a"));
  EXPECT_FALSE(std::filesystem::exists(db_.dir() / "user" / "b"));
  EXPECT_EQ(read(db_.dir() / "user" / "roles" / "taken" / "ROLE.md").substr(0, 3), "---");
}

TEST_F(RoleToolTest, CreateWhoseRowCannotBeStoredLeavesNothingBehind) {
  // RAISE(ABORT) makes the insert fail with this message, which the test then looks for in the
  // tool's error.
  db_.exec("CREATE TRIGGER refuse_roles BEFORE INSERT ON roles BEGIN SELECT RAISE(ABORT, 'roles are read-only'); END");
  const auto result = call(Json::parse(
      R"({"action": "create", "name": "ghost", "description": "d", "automations": [{"name": "m", "schedule": "hourly"}]})"));
  EXPECT_TRUE(result.is_error);
  EXPECT_TRUE(result.content.starts_with("Failed to create DB entry for role: ")) << result.content;
  EXPECT_NE(result.content.find("roles are read-only"), std::string::npos);
  // A directory left behind would block a second try, because create refuses a name whose
  // directory exists.
  EXPECT_FALSE(std::filesystem::exists(db_.dir() / "user" / "roles" / "ghost"));
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM role_workflows"), "0");
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM cron_jobs"), "0");
  EXPECT_EQ(active_count(), 0u);
}

}  // namespace
}  // namespace vexo::tools::role_tool
