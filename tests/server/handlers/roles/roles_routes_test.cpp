// The role document routes: creation in both modes with everything it writes, the list with the role folders
// on disk, editing, deletion and duplication.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "db/queries/cron_jobs.hpp"
#include "db/queries/roles.hpp"
#include "server/handlers/roles/roles_fixture.hpp"

namespace vexo::server::handlers::roles {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison rather than as an error of its own.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An ofstream creates no directories, so the parents come first. The temporary stream closes at
// the end of its statement, which puts the text on disk before the next request reads it.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// One binding for each trigger type, so a single creation passes through every kind of
// registration. Only nightly names a skill, and only leads has emit, inputs and a description; the
// counts in the tests below depend on this.
const Json kConfig = Json::parse(R"({
  "workflows": {
    "nightly": {"trigger": {"type": "schedule", "cron": "0 2 * * *"},
                "activities": [{"id": "a", "intent": "report", "skills": ["@acme/skills/pdf"]}]},
    "leads": {"trigger": {"type": "event", "sources": ["a", "b"]}, "emit": "lead_done", "description": "Leads",
              "inputs": {"k": 1}, "activities": [{"id": "q", "intent": "qualify"}]},
    "beat": {"trigger": {"type": "heartbeat", "interval": "30m", "window": "09:00-17:00"}},
    "hand": {"trigger": {"type": "manual"}}
  },
  "defaults": {"timezone": "UTC"}
})");

class RolesRoutesTest : public ::testing::Test {
 protected:
  fs::path user_roles() const { return f_.api.data_dir() / "user" / "roles"; }
  // value() throws if the query failed, which fails the test at once instead of returning an empty
  // list that could pass for a role without bindings.
  std::vector<db::queries::RoleWorkflowRow> rows(const std::string& id) {
    return db::queries::list_role_workflows(f_.api.pool(), id).value();
  }
  std::vector<std::string> jobs() {
    std::vector<std::string> names;
    const auto stored = db::queries::list_cron_jobs(f_.api.pool(), 100, 0).value();
    for (const auto& job : stored) names.push_back(job.name);
    return names;
  }

  // gtest builds a new object for each test, so roles, jobs, subscriptions and folders do not
  // carry over from one test to the next.
  test::RolesFixture f_;
};

// Follows one creation through all it leaves behind: binding rows, cron jobs, event subscriptions,
// the stored configuration, the role's directory and the event sent to clients. It ends by
// checking that nothing was started.
TEST_F(RolesRoutesTest, DefinitionModeStoresBindingsTriggersAndFilesButDoesNotActivate) {
  // Takes out events already waiting, so that the first one read at the end belongs to this
  // request.
  f_.api.events();
  const auto [status, body] =
      f_.api.send("POST", "/api/v1/roles", {{"roleMd", test::kWriterMd}, {"roleJson", kConfig}, {"code", "ROLE-1"}});
  ASSERT_EQ(status, 200) << body.dump();
  const std::string id = body["role"]["id"];
  // The answer still shows the role without its directory. The path appears when the role is read
  // again further down.
  EXPECT_TRUE(body["role"]["paktPath"].is_null());
  EXPECT_EQ(body["role"]["kind"], "ROLE-1");
  EXPECT_EQ(body["role"]["name"], "Writer");
  // One entry for each of the four workflows, including hand, whose manual trigger registers
  // neither a job nor a subscription.
  EXPECT_EQ(body["installReport"].size(), 4u);
  for (const auto& entry : body["installReport"]) EXPECT_EQ(entry["status"], "ok") << entry.dump();
  // ROLE.md lists no skills, so the single result can only come from the activity of nightly.
  ASSERT_TRUE(body["cascade"].is_object());  // the activity's skill is a dependency
  EXPECT_EQ(body["cascade"]["results"].size(), 1u);

  std::map<std::string, std::string> triggers;
  // Joins type and stored text so that one comparison covers both columns; keying by binding name
  // makes the order of the rows irrelevant. A manual trigger has no text and leaves just
  // "manual:".
  for (const auto& row : rows(id)) triggers[row.binding_name] = row.trigger_type + ":" + row.trigger_config;
  EXPECT_EQ(triggers, (std::map<std::string, std::string>{{"beat", "heartbeat:30m|09:00-17:00"},
                                                          {"hand", "manual:"},
                                                          {"leads", "event:a,b"},
                                                          {"nightly", "schedule:0 2 * * *"}}));
  // Only the schedule binding becomes a cron job. The heartbeat has an interval too, but no job is
  // stored for it.
  EXPECT_EQ(jobs(), std::vector<std::string>{"role-" + id + "-nightly"});
  // An event binding gets one subscription per source, so leads appears twice, for a and for b.
  EXPECT_EQ(f_.subscriptions(), (std::vector<std::string>{"a|" + id + "|leads", "b|" + id + "|leads"}));
  const auto subscription = f_.api_state().event_subscriptions->all().front();
  // The emitted event is prefixed with the role's name in lower case, so "lead_done" of Writer
  // becomes "writer.lead_done".
  EXPECT_EQ(subscription.emit, "writer.lead_done");
  EXPECT_EQ(subscription.inputs, (Json{{"k", 1}}));
  ASSERT_TRUE(subscription.definition);
  EXPECT_NE(subscription.definition->find("qualify"), std::string::npos);

  // Despite its name, the frontmatter column holds the configuration as JSON text, with the skills
  // of ROLE.md merged in. There are none here, hence the empty array.
  const Json stored = Json::parse(f_.role(id)["frontmatter"].get<std::string>());
  EXPECT_EQ(stored["defaults"], kConfig["defaults"]);
  EXPECT_EQ(stored["skills"], Json::array());
  const auto dir = user_roles() / "Writer";
  EXPECT_EQ(f_.role(id)["paktPath"], dir.string());
  EXPECT_EQ(read_file(dir / "ROLE.md"), test::kWriterMd);
  // The file gets the configuration as sent, without the skills merged into the stored column.
  EXPECT_EQ(read_file(dir / "role.json"), kConfig.dump());
  EXPECT_EQ(Json::parse(read_file(dir / "manifest.json")),
            (Json{{"description", "Writes"}, {"name", "Writer"}, {"type", "role"}, {"version", "1.0.0"}}));

  const auto events = f_.api.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], (std::pair<std::string, Json>{"role_installed", {{"name", "Writer"}, {"roleId", id}}}));
  // The jobs and subscriptions checked above exist although the role is neither in the registry
  // nor served by a worker; both of those wait for activation.
  EXPECT_TRUE(f_.api_state().active_roles->roles.empty());
  EXPECT_EQ(f_.api_state().role_workers->size(), 0u);
}

// The dispatcher adds an event's source, payload and origin to object inputs only: a binding without inputs
// must still subscribe with an object, or its runs never see the event.
TEST_F(RolesRoutesTest, AnEventBindingWithoutInputsSubscribesWithAnEmptyObject) {
  const Json config{{"workflows",
                     {{"leads",
                       {{"trigger", {{"type", "event"}, {"sources", {"a"}}}},
                        {"activities", {{{"id", "q"}, {"intent", "qualify"}}}}}}}}};
  const auto [status, body] = f_.api.send("POST", "/api/v1/roles", {{"roleMd", test::kWriterMd}, {"roleJson", config}});
  ASSERT_EQ(status, 200) << body.dump();
  const auto subscriptions = f_.api_state().event_subscriptions->all();
  // Must stop the test on failure, since the next line reads the first element.
  ASSERT_EQ(subscriptions.size(), 1u);
  EXPECT_EQ(subscriptions[0].inputs, Json::object());
}

TEST_F(RolesRoutesTest, CreationRefusalsAndFallbacks) {
  struct Case {
    Json body;
    std::string error;
  };
  // Only a true boolean asks for a blank role: "yes" is passed over and the missing roleMd is
  // reported. The name is looked for after the front matter has been read, so a text without front
  // matter fails on that first.
  const std::vector<Case> refusals = {
      {Json::object(), "validation error: roleMd required"},
      {{{"blank", "yes"}}, "validation error: roleMd required"},
      {{{"roleMd", "# no front matter"}}, "validation error: ROLE.md must start with YAML frontmatter (---)"},
      {{{"roleMd", "---\ndescription: d\n---\n"}}, "validation error: name required in body or frontmatter"},
  };
  for (const auto& c : refusals) {
    const auto [status, body] = f_.api.send("POST", "/api/v1/roles", c.body);
    // These routes answer validation errors with status 500, not 400.
    EXPECT_EQ(status, 500) << c.body.dump();
    EXPECT_EQ(body["error"], c.error) << c.body.dump();
  }
  // None of the refused requests may leave a row behind.
  EXPECT_EQ(*db::queries::count_roles(f_.api.pool()), 0);

  // An empty name from the body is taken, but it names no directory.
  const auto [named, unnamed] =
      f_.api.send("POST", "/api/v1/roles", {{"roleMd", "---\ndescription: d\n---\n"}, {"name", ""}});
  ASSERT_EQ(named, 200);
  EXPECT_EQ(unnamed["role"]["name"], "");
  // Compare the last refusal above: a missing name is an error, an empty one counts as given. With
  // nothing to call the directory, the role keeps a null path.
  EXPECT_TRUE(f_.role(unnamed["role"]["id"])["paktPath"].is_null());

  // A configuration that does not read: the default one is stored, no binding, and role.json gets the text.
  const std::string invalid = R"({"workflows":{"w":{"trigger":{"type":"event","sources":[]}}}})";
  // The event trigger has an empty source list, and that one binding makes the whole configuration
  // unreadable. The request still succeeds.
  const auto [status, body] =
      f_.api.send("POST", "/api/v1/roles", {{"roleMd", "---\nname: Odd\nskills: [s1]\n---\n"}, {"roleJson", invalid}});
  ASSERT_EQ(status, 200) << body.dump();
  EXPECT_EQ(body["installReport"], Json::array());
  // The default configuration is not empty: skills and pricing are taken from the front matter,
  // and only the workflows are left blank.
  EXPECT_EQ(Json::parse(body["role"]["frontmatter"].get<std::string>()),
            (Json{{"pricing", nullptr}, {"skills", {"s1"}}, {"workflows", Json::object()}}));
  EXPECT_EQ(read_file(user_roles() / "Odd" / "role.json"), invalid);
  EXPECT_TRUE(rows(body["role"]["id"]).empty());
}

TEST_F(RolesRoutesTest, BlankRolesAreActiveAtOnce) {
  std::set<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    // The roleMd of 5 would be unusable in an ordinary creation; with blank set it is not looked
    // at.
    const auto [status, body] = f_.api.send("POST", "/api/v1/roles", {{"blank", true}, {"roleMd", 5}});
    ASSERT_EQ(status, 200) << body.dump();
    EXPECT_EQ(body["activated"], true);
    EXPECT_EQ(body["role"]["name"], "New Agent");
    ids.insert(body["role"]["id"].get<std::string>());
  }
  // Both roles are called "New Agent", so only the id tells them apart, and a second blank role
  // does not replace the first.
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(f_.api_state().active_roles->roles.size(), 2u);
  EXPECT_EQ(f_.api_state().role_workers->size(), 2u);
  const auto role = f_.role(*ids.begin());
  EXPECT_EQ(role["roleMd"], std::string(kBlankRoleMd));
  // A blank role stores a bare empty object, unlike the default configuration with its skills,
  // pricing and workflows keys.
  EXPECT_EQ(role["frontmatter"], "{}");
  EXPECT_TRUE(role["paktPath"].is_null());
  std::vector<std::string> names;
  for (const auto& [name, data] : f_.api.events()) names.push_back(name);
  // Each creation announces the installation before the activation, so a client knows the role by
  // the time it hears that it is active.
  EXPECT_EQ(names, (std::vector<std::string>{"role_installed", "role_activated", "role_installed", "role_activated"}));
}

TEST_F(RolesRoutesTest, ADirectoryOfNoRowIsReusedAndAnotherRowsIsNeverReplaced) {
  // No row points at this folder, so the new role may take it over.
  write_file(user_roles() / "Writer" / "ROLE.md", "by hand");
  write_file(user_roles() / "Writer" / "manifest.json", "{\"version\":\"9\"}");
  const std::string first = f_.create(test::kWriterMd);
  EXPECT_EQ(read_file(user_roles() / "Writer" / "ROLE.md"), test::kWriterMd);
  // ROLE.md is replaced, but a manifest that already exists is kept as it is, along with its
  // version.
  EXPECT_EQ(read_file(user_roles() / "Writer" / "manifest.json"), "{\"version\":\"9\"}");

  const std::string copy_md = "---\nname: Writer\n---\nAnother.\n";
  const std::string second = f_.create(copy_md);
  // The plain name now belongs to the first role, so the second directory gets the first eight
  // characters of its own id as a suffix.
  const auto second_dir = user_roles() / ("Writer-" + second.substr(0, 8));
  EXPECT_EQ(f_.role(second)["paktPath"], second_dir.string());
  EXPECT_EQ(read_file(second_dir / "ROLE.md"), copy_md);
  // The first role's text must survive, although both roles carry the same name.
  EXPECT_EQ(read_file(user_roles() / "Writer" / "ROLE.md"), test::kWriterMd);
  EXPECT_EQ(f_.role(first)["paktPath"], (user_roles() / "Writer").string());
}

TEST_F(RolesRoutesTest, TheListHidesFolderRolesOnlyByNamesOfItsPage) {
  for (const auto& [id, name, installed] :
       std::vector<std::tuple<std::string, std::string, int>>{{"r-alpha", "Alpha", 100}, {"r-gamma", "Gamma", 200}}) {
    // Inserted straight into the table, so these roles have no directory of their own; the folders
    // are written separately below.
    ASSERT_TRUE(db::queries::create_role(f_.api.pool(), id, std::nullopt, name, "", "---\n---", "{}", std::nullopt,
                                         std::nullopt));
    // Fixed times make the order certain: Gamma with 200 comes before Alpha with 100, newest
    // first.
    f_.api.db().exec("UPDATE roles SET installed_at = ?1 WHERE id = ?2", installed, id);
  }
  // Alpha exists both as a row and as a folder, Beta only as a folder. Shop lies two levels below
  // the installed roles.
  write_file(user_roles() / "Alpha" / "ROLE.md", "---\nname: Alpha\ndescription: A\n---\n");
  write_file(user_roles() / "Beta" / "ROLE.md", "---\nname: Beta\n---\n");
  const auto installed = f_.api.data_dir() / "vexo" / "roles" / "pkg" / "inner";
  write_file(installed / "ROLE.md", "---\nname: Shop\n---\n");
  write_file(installed / "manifest.json", R"({"version":"1.2.0"})");

  struct Case {
    std::string query;
    std::vector<std::string> rows;
    std::vector<std::string> folders;
  };
  // Folders are hidden by the names on the returned page. With limit=1 the page holds only Gamma,
  // so the folder Alpha is listed although a row Alpha exists; with offset=1 the page holds Alpha
  // and its folder disappears.
  const std::vector<Case> cases = {
      {"?limit=1", {"Gamma"}, {"Shop", "Alpha", "Beta"}},
      {"?limit=1&offset=1", {"Alpha"}, {"Shop", "Beta"}},
      {"", {"Gamma", "Alpha"}, {"Shop", "Beta"}},
  };
  for (const auto& c : cases) {
    const auto [status, body] = f_.api.call("GET", "/api/v1/roles" + c.query);
    ASSERT_EQ(status, 200) << body.dump();
    std::vector<std::string> rows;
    for (const auto& role : body["roles"]) rows.push_back(role["name"]);
    std::vector<std::string> folders;
    for (const auto& folder : body["filesystemRoles"]) folders.push_back(folder["name"]);
    // Directory order is unspecified, so the user folders are sorted before comparing. Starting at
    // the second element needs a list that is not empty, which Shop ensures.
    std::sort(folders.begin() + 1, folders.end());  // the installed one first, then the user folders as listed
    EXPECT_EQ(rows, c.rows) << c.query;
    EXPECT_EQ(folders, c.folders) << c.query;
    // The total counts all rows, not just the page, plus the folders still shown: 2 + 3 = 5 in the
    // first case and 2 + 2 = 4 in the others.
    EXPECT_EQ(body["total"], 2 + c.folders.size()) << c.query;
  }
  const auto listed = f_.api.call("GET", "/api/v1/roles?limit=1").second["filesystemRoles"];
  EXPECT_EQ(
      listed[0],
      (Json{
          {"name", "Shop"}, {"description", ""}, {"source", "installed"}, {"version", "1.2.0"}, {"isEnabled", true}}));
  EXPECT_EQ(listed[1]["source"], "user");
  EXPECT_EQ(listed[2]["source"], "user");
  // A folder without a manifest.json has no version to report, so it is null rather than a
  // default.
  EXPECT_TRUE(listed[1]["version"].is_null());
  EXPECT_EQ(listed.size(), 3u);
}

TEST_F(RolesRoutesTest, EditingRegeneratesTheTextKeepsTheConfigurationAndFollowsOnDisk) {
  const std::string md = "---\nname: Writer\ndescription: Writes\nversion: 2\nskills:\n  - s1\n---\nYou write.\n";
  // The source carries a version key and a skill, so that regenerating the text can show which of
  // them survives.
  const std::string id = f_.create(md, kConfig);
  // Activated first, because the test also checks that an edit reaches the running registry.
  ASSERT_EQ(f_.api.call("POST", "/api/v1/roles/" + id + "/activate").first, 200);
  f_.api.events();

  // Only a name is sent, so the description must come from the stored text, and the text is
  // regenerated around the new name.
  const auto [status, body] = f_.api.send("PUT", "/api/v1/roles/" + id, {{"name", "Author"}});
  ASSERT_EQ(status, 200) << body.dump();
  const std::string regenerated =
      "---\nname: \"Author\"\ndescription: \"Writes\"\nskills:\n  - \"s1\"\n---\n\nYou write.\n";
  EXPECT_EQ(body["role"]["roleMd"], regenerated);
  EXPECT_EQ(body["role"]["name"], "Author");
  // The edit replaces skills and pricing with those of the front matter and leaves the other keys
  // alone.
  const Json config = Json::parse(body["role"]["frontmatter"].get<std::string>());
  EXPECT_EQ(config["defaults"], kConfig["defaults"]);  // kept
  EXPECT_EQ(config["workflows"], kConfig["workflows"]);
  EXPECT_EQ(config["skills"], Json::array({"s1"}));
  EXPECT_TRUE(config["pricing"].is_null());
  // Renaming the role does not rename its directory: the files of Author are still under Writer.
  const auto dir = user_roles() / "Writer";
  EXPECT_EQ(read_file(dir / "ROLE.md"), regenerated);
  // After an edit role.json holds the merged configuration, no longer the one sent at creation.
  EXPECT_EQ(Json::parse(read_file(dir / "role.json")), config);
  // The active entry is refreshed by the edit itself, without a second activation.
  EXPECT_EQ(f_.api_state().active_roles->find(id)->name, "Author");
  EXPECT_EQ(f_.api_state().active_roles->find(id)->role_md, regenerated);
  EXPECT_EQ(f_.api.events()[0], (std::pair<std::string, Json>{
                                    "role_updated", {{"roleId", id}, {"name", "Author"}, {"description", "Writes"}}}));

  // A null roleMd keeps the stored text and still takes the name; a given text is stored as sent.
  auto kept = f_.api.send("PUT", "/api/v1/roles/" + id, {{"roleMd", nullptr}, {"name", "Y"}}).second["role"];
  EXPECT_EQ(kept["roleMd"], regenerated);
  EXPECT_EQ(kept["name"], "Y");
  auto given = f_.api.send("PUT", "/api/v1/roles/" + id, {{"roleMd", md}, {"name", "B"}}).second["role"];
  EXPECT_EQ(given["roleMd"], md);
  // The name from the body wins over the one in the text: md still says Writer while the row says
  // B.
  EXPECT_EQ(given["name"], "B");

  const auto [refused, error] = f_.api.send("PUT", "/api/v1/roles/" + id, {{"roleMd", "  # x"}});
  EXPECT_EQ(refused, 500);
  EXPECT_EQ(error["error"], "validation error: ROLE.md must start with YAML frontmatter (---)");
  // The text is checked before anything is written, so a refused edit leaves the previous one in
  // place.
  EXPECT_EQ(f_.role(id)["roleMd"], md);
  EXPECT_EQ(f_.api.send("PUT", "/api/v1/roles/nope", Json::object()).first, 404);
}

TEST_F(RolesRoutesTest, DeletionStopsTheRoleAndRemovesOnlyItsOwnDirectory) {
  const std::string id = f_.create(test::kWriterMd, kConfig);
  ASSERT_EQ(f_.api.call("POST", "/api/v1/roles/" + id + "/activate").first, 200);
  ASSERT_EQ(f_.api_state().role_workers->size(), 1u);
  const test::TempDir outside;
  // A row whose path is set to a directory outside the user roles folder. Deleting the row must
  // not take that directory along.
  ASSERT_TRUE(
      db::queries::create_role(f_.api.pool(), "stray", std::nullopt, "S", "", "", "", std::nullopt, std::nullopt));
  ASSERT_TRUE(db::queries::set_role_pakt_path(f_.api.pool(), outside.path().string(), "stray"));
  f_.api.events();

  const auto [status, body] = f_.api.call("DELETE", "/api/v1/roles/" + id);
  ASSERT_EQ(status, 200) << body.dump();
  EXPECT_EQ(body, (Json{{"message", "Role deleted"}}));
  // From here on, each thing that creation and activation set up is checked to be gone: directory,
  // rows, jobs, subscriptions, worker and registry entry.
  EXPECT_FALSE(fs::exists(user_roles() / "Writer"));
  EXPECT_TRUE(rows(id).empty());
  EXPECT_TRUE(jobs().empty());
  EXPECT_TRUE(f_.subscriptions().empty());
  EXPECT_EQ(f_.api_state().role_workers->size(), 0u);
  EXPECT_FALSE(f_.api_state().active_roles->find(id));
  // Only the last event is compared, so events sent while the role is being stopped do not matter.
  EXPECT_EQ(f_.api.events().back(),
            (std::pair<std::string, Json>{"role_uninstalled", {{"roleId", id}, {"name", "Writer"}}}));

  EXPECT_EQ(f_.api.call("DELETE", "/api/v1/roles/stray").first, 200);
  EXPECT_TRUE(fs::exists(outside.path()));
  // A second deletion finds no row and says so, rather than succeeding again.
  EXPECT_EQ(f_.api.call("DELETE", "/api/v1/roles/" + id).second, (Json{{"error", "not found"}}));
}

TEST_F(RolesRoutesTest, ADuplicateIsACopyThatRunsAtOnce) {
  // The source uses \r\n and has no final newline, so the copy's text shows that duplication
  // rewrites line ends as well as the name.
  const std::string id = f_.create("---\r\nname: Writer\r\n---\r\nBody", kConfig);
  const auto [status, body] = f_.api.call("POST", "/api/v1/roles/" + id + "/duplicate");
  ASSERT_EQ(status, 200) << body.dump();
  EXPECT_EQ(body["activated"], true);
  EXPECT_EQ(body["role"]["name"], "Writer (Copy)");
  const std::string copy = body["role"]["id"];
  EXPECT_EQ(f_.role(copy)["roleMd"], "---\nname: \"Writer (Copy)\"\n---\nBody\n");
  // The configuration text is copied unchanged, and the four bindings are created again for the
  // new id.
  EXPECT_EQ(f_.role(copy)["frontmatter"], f_.role(id)["frontmatter"]);
  EXPECT_TRUE(f_.role(copy)["paktPath"].is_null());
  EXPECT_EQ(rows(copy).size(), 4u);
  EXPECT_TRUE(f_.api_state().active_roles->find(copy));
  // The source was created in definition mode and not activated, so the one worker belongs to the
  // copy.
  EXPECT_EQ(f_.api_state().role_workers->size(), 1u);
  const auto again = f_.api.call("POST", "/api/v1/roles/" + copy + "/duplicate").second;
  // The suffix is added once more instead of being counted up.
  EXPECT_EQ(again["role"]["name"], "Writer (Copy) (Copy)");
  EXPECT_EQ(f_.api.call("POST", "/api/v1/roles/nope/duplicate").first, 404);
}

}  // namespace
}  // namespace vexo::server::handlers::roles
