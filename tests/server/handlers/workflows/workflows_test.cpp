// The workflows routes through the request gate: the catalogue with its files on disk, the tool bindings and
// the runs (over the real workflow manager, whose runs fail quickly for want of a provider).
#include "server/handlers/workflows/workflows.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "db/queries/workflows.hpp"
#include "server/handlers/common/routes_fixture.hpp"
#include "server/workflows/workflow_manager.hpp"

namespace vexo::server::handlers::workflows {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// Drives the workflow routes over HTTP-style calls and checks what they leave in three places: the
// reply, the database and the folders under the data directory. The base fixture mounts the
// routes, and its helper creates workflows through the API so that later steps work on realistic
// rows. Where a state cannot be reached that way, tests write rows with the query functions or
// plain SQL. Events accumulate in the fixture and are drained by reading them, so a test reads
// them once to discard earlier ones before checking the next step. The run tests add a workflow
// manager on the same database and event hub.
std::string definition(const std::string& intent = "first") {
  return R"({"version":"1","id":"inner","name":"Digest","activities":[{"id":"a","intent":")" + intent + R"("}]})";
}

// Returns the whole file as text, and an empty string when it cannot be opened, so a missing file
// shows up as a mismatch in the comparison rather than as a separate error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Shared set-up: a fixture instance with just the workflow routes added. GoogleTest builds a new
// one for each test, so rows, files and events do not carry over.
class WorkflowsRoutesTest : public ::testing::Test {
 protected:
  WorkflowsRoutesTest() : api_([](ApiHandlers& table) { add_routes(table); }) {}

  // A workflow created through the route; its id.
  std::string create(const std::string& name, const std::string& intent = "first") {
    // The definition travels as a JSON string, not as a nested object; CreationRefusals shows that
    // the nested form is turned away.
    const auto [status, body] =
        api_.send("POST", "/api/v1/workflows", {{"name", name}, {"definition", definition(intent)}});
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void and
    // this one returns the id.
    EXPECT_EQ(status, 200) << body.dump();
    return body["workflow"].value("id", "");
  }
  // Reads the row back through GET, which shows what was stored afterwards; the creation reply can
  // differ, as with paktPath.
  Json workflow(const std::string& id) { return api_.call("GET", "/api/v1/workflows/" + id).second["workflow"]; }
  fs::path user_workflows() const { return api_.data_dir() / "user" / "workflows"; }

  test::RoutesFixture api_;
};

TEST_F(WorkflowsRoutesTest, CreationWritesTheDefinitionIntoTheWorkflowsOwnDirectory) {
  // Creates the row directly instead of through create(), since the whole reply is examined here
  // and not just its id.
  const auto [status, body] =
      api_.send("POST", "/api/v1/workflows", {{"name", "Digest"}, {"definition", definition()}});
  ASSERT_EQ(status, 200) << body.dump();
  const Json& created = body["workflow"];
  // The row gets a generated id, 36 characters like a hyphenated UUID. The "inner" id inside the
  // definition text is not taken over.
  EXPECT_EQ(created["id"].get<std::string>().size(), 36u);
  EXPECT_NE(created["id"], "inner");
  EXPECT_EQ(created["version"], "1.0");
  EXPECT_TRUE(created["paktPath"].is_null());  // the row as inserted
  EXPECT_TRUE(body["cascade"].is_null());
  EXPECT_EQ(created["isEnabled"], 1);
  // Reading the events also empties the list, so this sees exactly the one raised by the creation
  // above.
  const auto events = api_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "workflow_installed");
  EXPECT_EQ(events[0].second, (Json{{"workflowId", created["id"]}, {"name", "Digest"}}));

  const auto dir = user_workflows() / "Digest";
  // The folder path is null in the creation reply but present on a later read, so a client that
  // needs it must fetch the workflow again.
  EXPECT_EQ(workflow(created["id"])["paktPath"], dir.string());
  // The file holds the definition text byte for byte as sent, with no reformatting and with the
  // inner id left in place.
  EXPECT_EQ(read_file(dir / "workflow.json"), definition());

  // A second workflow of that name must not replace the first one's file.
  const std::string second = create("Digest", "other");
  // On a name clash the folder takes the first eight characters of the new row's id as a suffix:
  // an id starting 1234abcd gives "Digest-1234abcd".
  const auto second_dir = user_workflows() / ("Digest-" + second.substr(0, 8));
  EXPECT_EQ(workflow(second)["paktPath"], second_dir.string());
  EXPECT_EQ(read_file(dir / "workflow.json"), definition());
  EXPECT_EQ(read_file(second_dir / "workflow.json"), definition("other"));
}

TEST_F(WorkflowsRoutesTest, NamesThatAreNoSinglePathComponentGetNoFiles) {
  // Names that would climb out, nest, name a drive or be empty as a folder name. The workflow
  // itself is still accepted; it merely has no folder, so its paktPath stays null.
  for (const std::string name : {"..", "a/b", "C:x", "", "a\\b"}) {
    const std::string id = create(name);
    ASSERT_FALSE(id.empty()) << name;
    EXPECT_TRUE(workflow(id)["paktPath"].is_null()) << name;
    // The installed event is raised even without files. One per pass is right because the read in
    // the previous pass drained the list.
    EXPECT_EQ(api_.events().size(), 1u) << name;
  }
  EXPECT_FALSE(fs::exists(api_.data_dir() / "user" / "a"));
  EXPECT_FALSE(fs::exists(api_.data_dir() / "user" / "workflows.json"));
}

TEST_F(WorkflowsRoutesTest, CreationRefusals) {
  struct Case {
    Json body;
    std::string error;
  };
  // A wrong type counts as missing: the number 5 for a name, or a parsed object where the
  // definition text belongs. In the last case the prefix stands twice, because the definition
  // check's own message already carries it and is wrapped once more.
  const std::vector<Case> cases = {
      {Json::object(), "validation error: name required"},
      {{{"name", 5}, {"definition", definition()}}, "validation error: name required"},
      {{{"name", "x"}, {"definition", Json::parse(definition())}}, "validation error: definition required"},
      {{{"name", "x"}, {"definition", R"({"version":"1","id":"a","name":"b","activities":[]})"}},
       "validation error: validation error: at least one activity is required"},
  };
  for (const auto& c : cases) {
    const auto [status, body] = api_.send("POST", "/api/v1/workflows", c.body);
    EXPECT_EQ(status, 500) << c.body.dump();
    EXPECT_EQ(body["error"], c.error) << c.body.dump();
  }
  // Kept out of the table because the rest of the message is the JSON parser's own wording, so
  // just its beginning is compared.
  const auto [status, body] = api_.send("POST", "/api/v1/workflows", {{"name", "x"}, {"definition", "not json"}});
  EXPECT_EQ(status, 500);
  EXPECT_TRUE(body["error"].get<std::string>().starts_with("validation error: parse error: ")) << body.dump();

  // A code another row holds: nothing stored, no event.
  ASSERT_EQ(api_.send("POST", "/api/v1/workflows",
                      {{"name", "a"}, {"definition", definition()}, {"code", "WF-1"}, {"manifest", {{"k", 1}}}})
                .first,
            200);
  // Discards the event of the successful creation, so that the emptiness check below speaks for
  // the refused one alone.
  api_.events();
  EXPECT_EQ(
      api_.send("POST", "/api/v1/workflows", {{"name", "b"}, {"definition", definition()}, {"code", "WF-1"}}).first,
      500);
  EXPECT_TRUE(api_.events().empty());
  const auto listed = api_.call("GET", "/api/v1/workflows").second;
  // One row in total: neither the duplicate code nor any of the refused bodies above left
  // something behind.
  ASSERT_EQ(listed["total"], 1);
  EXPECT_TRUE(listed["workflows"][0]["manifest"].is_null());  // an object is not a manifest text
}

TEST_F(WorkflowsRoutesTest, ListingCapsThePageAndPassesANegativeLimitOn) {
  // Rows go straight into the table, which skips the folders and events of the route. The count of
  // 102 is two above the page cap, so a capped page and an unlimited one give different sizes.
  for (int i = 0; i < 102; ++i) {
    ASSERT_TRUE(db::queries::create_workflow(api_.pool(), "w" + std::to_string(i), std::nullopt, "n", "1.0",
                                             definition(), std::nullopt, std::nullopt));
  }
  struct Case {
    std::string query;
    std::size_t rows;
  };
  // No limit gives 50 rows and 500 is cut to 100. A limit of -1 is not raised to a minimum but
  // means no limit, giving all 102, or the last 2 after an offset of 100. The total ignores paging
  // in each case.
  for (const auto& c :
       std::vector<Case>{{"", 50}, {"?limit=500", 100}, {"?limit=-1", 102}, {"?limit=-1&offset=100", 2}}) {
    const auto [status, body] = api_.call("GET", "/api/v1/workflows" + c.query);
    ASSERT_EQ(status, 200) << c.query;
    EXPECT_EQ(body["workflows"].size(), c.rows) << c.query;
    EXPECT_EQ(body["total"], 102) << c.query;
  }
  // A limit that is not a number is answered with 400 instead of falling back to the default page.
  EXPECT_EQ(api_.call("GET", "/api/v1/workflows?limit=x").first, 400);
}

TEST_F(WorkflowsRoutesTest, EditingTheDefinitionRewritesTheDirectorysFile) {
  const std::string id = create("Digest");
  // The path is built from the old name on purpose: the edit also renames the workflow to "New",
  // yet the folder stays where it was and its file is rewritten in place.
  const auto file = user_workflows() / "Digest" / "workflow.json";
  const auto [status, body] =
      api_.send("PUT", "/api/v1/workflows/" + id, {{"definition", definition("second")}, {"name", "New"}});
  ASSERT_EQ(status, 200) << body.dump();
  EXPECT_EQ(body["workflow"]["definition"], definition("second"));
  EXPECT_EQ(body["workflow"]["name"], "New");
  EXPECT_EQ(read_file(file), definition("second"));

  // An empty edit re-validates what is stored; a stored definition gone bad is refused until one is given.
  EXPECT_EQ(api_.send("PUT", "/api/v1/workflows/" + id, Json::object()).first, 200);
  // Damages the stored definition behind the route's back, since the route would refuse to store
  // '{}'.
  api_.db().exec("UPDATE workflows SET definition = '{}' WHERE id = ?1", id);
  const auto [refused, error] = api_.send("PUT", "/api/v1/workflows/" + id, Json::object());
  EXPECT_EQ(refused, 500);
  EXPECT_TRUE(error["error"].get<std::string>().starts_with("validation error: ")) << error.dump();
  EXPECT_EQ(api_.send("PUT", "/api/v1/workflows/nope", Json::object()).first, 404);
}

// Deleting a row removes its folder when that folder lies inside the workflows folders and no
// other row names it. Each of the rows below breaks or meets one of these conditions.
TEST_F(WorkflowsRoutesTest, DeletionRemovesOnlyTheWorkflowsOwnDirectory) {
  const std::string first = create("Digest");
  const std::string second = create("Digest");
  const auto first_dir = user_workflows() / "Digest";
  const auto second_dir = user_workflows() / ("Digest-" + second.substr(0, 8));
  // A row that names a folder outside the workflows folders, and one sharing another row's folder.
  const test::TempDir outside;
  // This row starts without a folder; the next statement points it at a directory that really
  // exists, so a wrong removal would be noticed.
  ASSERT_TRUE(db::queries::create_workflow(api_.pool(), "stray", std::nullopt, "s", "1.0", definition(), std::nullopt,
                                           std::nullopt));
  ASSERT_TRUE(db::queries::set_workflow_pakt_path(api_.pool(), outside.path().string(), "stray"));
  ASSERT_TRUE(db::queries::create_workflow(api_.pool(), "twin", std::nullopt, "t", "1.0", definition(), std::nullopt,
                                           std::nullopt));
  ASSERT_TRUE(db::queries::set_workflow_pakt_path(api_.pool(), first_dir.string(), "twin"));
  // Gives the second workflow a binding, to show further down that its bindings go along with it.
  ASSERT_TRUE(db::queries::replace_workflow_bindings(api_.pool(), second, {{"i", "t"}}));
  api_.events();

  // The order matters: the second workflow comes last so that its event is at index 2, and the
  // first is left alive so that the twin's folder is still in use.
  for (const std::string& id : std::vector<std::string>{"stray", "twin", second}) {
    const auto [status, body] = api_.call("DELETE", "/api/v1/workflows/" + id);
    EXPECT_EQ(status, 200) << id;
    EXPECT_EQ(body, (Json{{"message", "Workflow deleted"}}));
  }
  EXPECT_TRUE(fs::exists(outside.path()));
  EXPECT_TRUE(fs::exists(first_dir / "workflow.json"));  // still named by the first workflow
  EXPECT_FALSE(fs::exists(second_dir));
  // The list is empty after deletion, so no bindings remain under the id of a workflow that is
  // gone.
  EXPECT_TRUE(db::queries::list_workflow_bindings(api_.pool(), second)->empty());
  const auto events = api_.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2],
            (std::pair<std::string, Json>{"workflow_uninstalled", {{"workflowId", second}, {"name", "Digest"}}}));

  // With the twin already deleted, no other row names this folder, so this time it is removed.
  EXPECT_EQ(api_.call("DELETE", "/api/v1/workflows/" + first).first, 200);
  EXPECT_FALSE(fs::exists(first_dir));
  EXPECT_EQ(api_.call("DELETE", "/api/v1/workflows/" + first).first, 404);
  // Only the successful deletion raised an event; the repeated one, answered with 404, raised
  // none.
  EXPECT_TRUE(api_.events().size() == 1u);
}

TEST_F(WorkflowsRoutesTest, ToggleFlipsAndUnknownIdsAreNotFound) {
  const std::string id = create("Digest");
  // Workflows start enabled, so the first toggle gives 0 and the second returns to 1.
  EXPECT_EQ(api_.call("POST", "/api/v1/workflows/" + id + "/toggle").second["workflow"]["isEnabled"], 0);
  EXPECT_EQ(api_.call("POST", "/api/v1/workflows/" + id + "/toggle").second["workflow"]["isEnabled"], 1);
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"POST", "/toggle"}, {"GET", ""}, {"DELETE", ""}}) {
    const auto [status, body] = api_.call(method, "/api/v1/workflows/nope" + path);
    EXPECT_EQ(status, 404) << method << path;
    EXPECT_EQ(body, (Json{{"error", "not found"}}));
  }
}

TEST_F(WorkflowsRoutesTest, ToolBindingsAreCheckedWholeBeforeTheSetIsReplaced) {
  const std::string id = create("Digest");
  const std::string path = "/api/v1/workflows/" + id + "/bindings";
  // Covers the ways a tool can be named: "toolCode" serves when "tool" is absent, and "tool" wins
  // when both are given. The interface "crm" appears twice and the later entry replaces the
  // earlier, so three entries become two bindings.
  auto [status, body] = api_.send("PUT", path,
                                  {{"bindings",
                                    {{{"interfaceName", "mail"}, {"toolCode", "gmail"}},
                                     {{"interfaceName", "crm"}, {"tool", "hubspot"}, {"toolCode", "ignored"}},
                                     {{"interfaceName", "crm"}, {"tool", "salesforce"}}}}});
  ASSERT_EQ(status, 200) << body.dump();
  ASSERT_EQ(body["bindings"].size(), 2u);
  // The PUT reply carries the bindings without a total; the GET reply further down has one.
  EXPECT_FALSE(body.contains("total"));

  struct Case {
    Json body;
    std::string error;
  };
  // In the last two cases a valid entry precedes the bad one. If entries were stored while being
  // checked, interface "a" would turn up in the listing afterwards.
  const std::vector<Case> refusals = {
      {Json::object(), "validation error: bindings array required"},
      {{{"bindings", {{"interfaceName", "x"}}}}, "validation error: bindings array required"},
      {{{"bindings", {{{"interfaceName", "a"}, {"tool", "t"}}, {{"tool", "t"}}}}},
       "validation error: interfaceName required"},
      {{{"bindings", {{{"interfaceName", "a"}, {"tool", "t"}}, {{"interfaceName", "b"}, {"tool", 3}}}}},
       "validation error: tool required"},
  };
  for (const auto& c : refusals) {
    const auto [refused, error] = api_.send("PUT", path, c.body);
    EXPECT_EQ(refused, 500) << c.body.dump();
    EXPECT_EQ(error["error"], c.error) << c.body.dump();
  }
  // Reads the set after all the refusals: it must still be the two bindings stored at the start.
  const auto [read, listed] = api_.call("GET", path);
  ASSERT_EQ(read, 200);
  EXPECT_EQ(listed["total"], 2);
  // Collected into a map so that the comparison does not depend on the order in which the bindings
  // are listed.
  std::map<std::string, std::string> tools;
  for (const auto& binding : listed["bindings"]) {
    EXPECT_TRUE(binding["id"].is_number_integer());
    EXPECT_EQ(binding["workflowId"], id);
    tools[binding["interfaceName"]] = binding["tool"];
  }
  EXPECT_EQ(tools, (std::map<std::string, std::string>{{"crm", "salesforce"}, {"mail", "gmail"}}));

  // An unknown workflow is treated differently by the two methods: replacing its bindings gives
  // 404, while reading them gives an empty list.
  EXPECT_EQ(api_.send("PUT", "/api/v1/workflows/nope/bindings", {{"bindings", Json::array()}}).first, 404);
  EXPECT_EQ(api_.call("GET", "/api/v1/workflows/nope/bindings").second,
            (Json{{"bindings", Json::array()}, {"total", 0}}));
  // An empty array is a valid set and clears the bindings, unlike a missing array, which is
  // refused.
  EXPECT_EQ(api_.send("PUT", path, {{"bindings", Json::array()}}).second, (Json{{"bindings", Json::array()}}));
}

// Adds a real workflow manager, so that runs start and finish in the background during a test.
class WorkflowRunsRoutesTest : public WorkflowsRoutesTest {
 protected:
  WorkflowRunsRoutesTest() {
    // The manager shares the fixture's pool and hub, so runs it records are visible through the
    // routes. Its provider list is empty.
    manager_ = WorkflowManagerImpl::create(
        WorkflowManagerServices{config::Config{}, api_.pool(), std::make_shared<agent::ProviderList>(),
                                std::make_shared<tools::ToolRegistry>(tools::ToolPolicy::defaults()), api_.state().hub,
                                std::nullopt, std::nullopt});
    api_.state().workflows = manager_;
  }
  // Waits for background runs before the base fixture is torn down, because they use its pool and
  // hub. This body runs before the members and the base are destroyed.
  ~WorkflowRunsRoutesTest() override { EXPECT_TRUE(manager_->wait_until_idle(30s)); }

  std::shared_ptr<WorkflowManagerImpl> manager_;
};

TEST_F(WorkflowRunsRoutesTest, ARunTakesItsInputsFromTheRawBody) {
  const std::string id = create("Digest");
  const std::string path = "/api/v1/workflows/" + id + "/run";
  // The optional body tells a request without a body from one with an empty body. Inputs are
  // compared as text, since the run keeps them serialized.
  struct Case {
    std::optional<std::string> body;
    std::string content_type;
    std::string inputs;
  };
  // No body, an empty one, an array and an object without "inputs" all give "{}". An explicit null
  // is kept as "null". The content type has no influence: a body is parsed as JSON under
  // text/plain or no type as well.
  const std::vector<Case> cases = {
      {std::nullopt, "", "{}"},
      {"", "text/plain", "{}"},
      {R"([1,2])", "application/json", "{}"},
      {R"({"other":1})", "text/plain", "{}"},
      {R"({"inputs":null})", "application/json", "null"},
      {R"({"inputs":{"topic":"x"}})", "", R"({"topic":"x"})"},
  };
  for (const auto& c : cases) {
    const auto [status, body] = api_.call("POST", path, c.body, c.content_type);
    ASSERT_EQ(status, 200) << body.dump();
    const Json& run = body["run"];
    EXPECT_EQ(run["workflowId"], id);
    EXPECT_EQ(run["triggerType"], "manual");
    EXPECT_TRUE(run["triggerDetail"].is_null());
    EXPECT_EQ(run["inputs"], c.inputs) << c.body.value_or("<none>");
  }
  // Only a body of zero length counts as absent; a single space is already parsed as JSON and
  // fails.
  for (const std::string blank : {" ", "{"}) {
    const auto [status, body] = api_.call("POST", path, blank);
    EXPECT_EQ(status, 500);
    EXPECT_TRUE(body["error"].get<std::string>().starts_with("validation error: invalid JSON: ")) << body.dump();
  }
  ASSERT_TRUE(manager_->wait_until_idle(30s));
  // The total equals the number of accepted cases, so the two unparsable bodies created no run.
  EXPECT_EQ(api_.call("GET", "/api/v1/workflows/" + id + "/runs").second["total"], cases.size());

  EXPECT_EQ(api_.call("POST", "/api/v1/workflows/nope/run").second, (Json{{"error", "workflow not found: nope"}}));
  // One toggle disables the workflow, since it was enabled at creation; the next run request is
  // then refused.
  api_.call("POST", "/api/v1/workflows/" + id + "/toggle");
  EXPECT_EQ(api_.call("POST", path).second, (Json{{"error", "workflow is disabled"}}));
}

TEST_F(WorkflowRunsRoutesTest, RunsAreReadAndCancelledOnlyThroughTheirOwnWorkflow) {
  const std::string id = create("Digest");
  const std::string other = create("Other");
  // The run is written and finished directly in the database, so its outcome is fixed and the
  // manager has no active run of this id.
  ASSERT_TRUE(db::queries::create_workflow_run(api_.pool(), "r1", id, "manual", std::nullopt, std::nullopt, "k"));
  ASSERT_TRUE(db::queries::insert_activity_result(api_.pool(), "r1", "a", "completed", 5, 1, std::nullopt, 100, 101));
  ASSERT_TRUE(db::queries::finish_workflow_run(api_.pool(), "completed", 5, std::nullopt, std::nullopt, "done", "r1"));

  const auto [status, body] = api_.call("GET", "/api/v1/workflows/" + id + "/runs/r1");
  ASSERT_EQ(status, 200) << body.dump();
  EXPECT_EQ(body["run"]["status"], "completed");
  ASSERT_EQ(body["activities"].size(), 1u);
  EXPECT_EQ(body["activities"][0]["activityId"], "a");
  // The key counts pin the shape of the replies: adding or dropping a field of an activity (9) or
  // a run (14) fails here.
  EXPECT_EQ(body["activities"][0].size(), 9u);
  EXPECT_EQ(body["run"].size(), 14u);

  // A run that exists under another workflow gets the same 404 as one that does not exist, for
  // reading and for cancelling.
  for (const auto& [method, suffix] :
       std::vector<std::pair<std::string, std::string>>{{"GET", ""}, {"POST", "/cancel"}}) {
    EXPECT_EQ(api_.call(method, "/api/v1/workflows/" + other + "/runs/r1" + suffix).first, 404) << suffix;
    EXPECT_EQ(api_.call(method, "/api/v1/workflows/" + id + "/runs/none" + suffix).first, 404) << suffix;
  }
  // Under its own workflow the run is found, but it is already finished, so the cancel request
  // reports that nothing is active and the stored status stays "completed".
  EXPECT_EQ(api_.call("POST", "/api/v1/workflows/" + id + "/runs/r1/cancel").second,
            (Json{{"error", "no active run found: r1"}}));
  EXPECT_EQ(api_.call("GET", "/api/v1/workflows/" + id + "/runs/r1").second["run"]["status"], "completed");
  EXPECT_EQ(api_.call("GET", "/api/v1/workflows/" + other + "/runs").second,
            (Json{{"runs", Json::array()}, {"total", 0}}));
}

}  // namespace
}  // namespace vexo::server::handlers::workflows
