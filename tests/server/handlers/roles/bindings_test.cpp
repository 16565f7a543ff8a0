// The binding routes of one role, the role chat's refusals, dependency installs and event sources.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "db/queries/cron_jobs.hpp"
#include "db/queries/roles.hpp"
#include "server/handlers/roles/roles_fixture.hpp"

namespace vexo::server::handlers::roles {
namespace {

using Json = nlohmann::json;

// Sends binding requests for a role and checks that a change arrives in four places: the binding's
// row, the role's stored configuration, role.json on disk, and the live triggers, which are cron
// jobs or event subscriptions. The helpers read the row and the configuration from the database at
// each call, so a check sees the latest write and not the answer's word for it. Refused requests
// must leave these places as they were, and parallel requests on one role must not lose each
// other's changes. The last test covers chat refusals, dependency installs and the list of event
// sources.
class BindingsTest : public ::testing::Test {
 protected:
  std::string path(const std::string& id, const std::string& rest = "") {
    return "/api/v1/roles/" + id + "/workflows" + rest;
  }
  // Parses the stored text anew at each call, so two calls around a request can differ. Text that
  // is not JSON makes the parser throw, which fails the test.
  Json config(const std::string& id) { return Json::parse(f_.role(id)["frontmatter"].get<std::string>()); }
  // Looks the binding up by name among the role's rows and returns a copy, since the list lives
  // only inside this call; nullopt means that the role has no such binding.
  std::optional<db::queries::RoleWorkflowRow> row(const std::string& id, const std::string& name) {
    const auto rows = db::queries::list_role_workflows(f_.api.pool(), id).value();
    for (const auto& r : rows) {
      if (r.binding_name == name) return r;
    }
    return std::nullopt;
  }

  test::RolesFixture f_;
};

TEST_F(BindingsTest, CreateUpdateToggleAndDeleteKeepRowConfigurationAndTriggersInStep) {
  // The defaults are there to prove that adding a binding leaves the rest of the configuration
  // alone.
  const std::string id = f_.create(test::kWriterMd, Json{{"defaults", {{"timezone", "UTC"}}}});
  // Two values are odd on purpose: the sources come as one string instead of an array, and the
  // description is a number. The string is accepted and split; the number is dropped.
  const Json leads{
      {"bindingName", "leads"}, {"triggerType", "event"}, {"triggerConfig", {{"sources", "a, b"}}},
      {"emit", "done"},         {"description", 7},       {"activities", {{{"id", "q"}, {"intent", "qualify"}}}}};
  auto [status, body] = f_.api.send("POST", path(id), leads);
  ASSERT_EQ(status, 200) << body.dump();
  // The answer gives the sources back as sent, with the space, while the configuration below holds
  // them as the array a, b.
  EXPECT_EQ(body["workflow"]["triggerConfig"], "a, b");
  EXPECT_TRUE(body["workflow"]["description"].is_null());
  EXPECT_EQ(body["workflow"]["isActive"], true);
  EXPECT_EQ(config(id)["workflows"]["leads"]["trigger"], (Json{{"type", "event"}, {"sources", {"a", "b"}}}));
  EXPECT_FALSE(config(id)["workflows"]["leads"].contains("description"));
  EXPECT_EQ(config(id)["defaults"], (Json{{"timezone", "UTC"}}));
  EXPECT_EQ(f_.subscriptions(), (std::vector<std::string>{"a|" + id + "|leads", "b|" + id + "|leads"}));
  // The emit is prefixed with the role's slug: Writer and "done" give writer.done.
  EXPECT_EQ(f_.api_state().event_subscriptions->all()[0].emit, "writer.done");
  // role.json in the role's directory follows.
  std::ifstream file(f_.api.data_dir() / "user" / "roles" / "Writer" / "role.json");
  std::stringstream text;
  text << file.rdbuf();
  // Both sides are parsed, so the file may be laid out differently from the stored text as long as
  // the content is the same.
  EXPECT_EQ(Json::parse(text.str()), config(id));

  // A name already in use is refused, not overwritten; changing a binding is the job of PUT.
  const auto [conflict, error] = f_.api.send("POST", path(id), leads);
  EXPECT_EQ(conflict, 409);
  EXPECT_EQ(error, (Json{{"error", "binding 'leads' already exists"}}));

  // An update without triggerType keeps the trigger and leaves one subscription per source.
  auto updated = f_.api.send("PUT", path(id, "/leads"), {{"description", "Leads"}, {"emit", nullptr}}).second;
  EXPECT_EQ(updated["workflow"]["description"], "Leads");
  // A null emit clears the value, unlike a key left out, which keeps it. The clearing has to reach
  // the configuration and the live subscription as well.
  EXPECT_TRUE(updated["workflow"]["emit"].is_null());
  // The kept trigger is rebuilt from the configuration's array, so the sources come back joined
  // without the space: "a,b", not "a, b".
  EXPECT_EQ(updated["workflow"]["triggerConfig"], "a,b");
  EXPECT_FALSE(config(id)["workflows"]["leads"].contains("emit"));
  // An update registers the trigger again, so the old subscriptions must go first; otherwise there
  // would be four here, and each event would run the binding twice.
  EXPECT_EQ(f_.subscriptions(), (std::vector<std::string>{"a|" + id + "|leads", "b|" + id + "|leads"}));
  EXPECT_FALSE(f_.api_state().event_subscriptions->all()[0].emit);

  // Toggled twice: off removes the subscriptions, on registers them once again.
  EXPECT_EQ(f_.api.call("POST", path(id, "/leads/toggle")).second,
            (Json{{"bindingName", "leads"}, {"isActive", false}}));
  EXPECT_TRUE(f_.subscriptions().empty());
  EXPECT_EQ(f_.api.call("POST", path(id, "/leads/toggle")).second,
            (Json{{"bindingName", "leads"}, {"isActive", true}}));
  // One subscription per source, a and b, so two in total and none left over from before.
  EXPECT_EQ(f_.subscriptions().size(), 2u);

  // A schedule without a cron runs hourly, as its trigger object says.
  auto nightly = f_.api.send("POST", path(id), {{"bindingName", "nightly"}, {"triggerType", "schedule"}}).second;
  EXPECT_EQ(nightly["workflow"]["triggerConfig"], "0 * * * *");
  const auto jobs = db::queries::list_cron_jobs(f_.api.pool(), 10, 0).value();
  // The event binding "leads" needs no cron job, so the single job belongs to "nightly".
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].schedule, "0 * * * *");
  // Switching the type moves the trigger: the job goes, the new subscription comes.
  f_.api.send("PUT", path(id, "/nightly"), {{"triggerType", "event"}, {"triggerConfig", {{"sources", {"z"}}}}});
  EXPECT_TRUE(db::queries::list_cron_jobs(f_.api.pool(), 10, 0)->empty());
  EXPECT_EQ(f_.subscriptions().back(), "z|" + id + "|nightly");

  const auto list = f_.api.call("GET", path(id)).second;
  EXPECT_EQ(list["count"], 2);
  EXPECT_EQ(f_.api.call("DELETE", path(id, "/leads")).second, (Json{{"message", "Binding 'leads' deleted"}}));
  // Deletion must clear the row, the configuration entry and the subscriptions; a leftover
  // subscription would go on reacting to events for a binding that no longer exists.
  EXPECT_FALSE(row(id, "leads"));
  EXPECT_FALSE(config(id)["workflows"].contains("leads"));
  EXPECT_EQ(f_.subscriptions(), std::vector<std::string>{"z|" + id + "|nightly"});
  // The three routes treat an unknown binding differently: delete succeeds, update answers 404 and
  // toggle answers 500.
  EXPECT_EQ(f_.api.call("DELETE", path(id, "/none")).first, 200);
  EXPECT_EQ(f_.api.send("PUT", path(id, "/none"), Json::object()).first, 404);
  EXPECT_EQ(f_.api.call("POST", path(id, "/none/toggle")).first, 500);
}

TEST_F(BindingsTest, RefusalsChangeNothing) {
  const std::string id = f_.create(test::kWriterMd);
  struct Case {
    Json body;
    std::string error;
  };
  // The name is checked before the trigger type, and a name that is not a string counts as
  // missing, as does one looked for in an array.
  const std::vector<Case> cases = {
      {Json::array(), "validation error: bindingName required"},
      {{{"bindingName", 1}}, "validation error: bindingName required"},
      {{{"bindingName", "b"}}, "validation error: triggerType required"},
  };
  for (const auto& c : cases) {
    const auto [status, body] = f_.api.send("POST", path(id), c.body);
    EXPECT_EQ(status, 500);
    EXPECT_EQ(body["error"], c.error);
  }
  // The role is looked up before the body is read: the empty object sent to create would otherwise
  // give the 500 for a missing bindingName, not 404.
  for (const auto& [method, rest] : std::vector<std::pair<std::string, std::string>>{
           {"GET", ""}, {"POST", ""}, {"PUT", "/b"}, {"DELETE", "/b"}, {"POST", "/b/toggle"}}) {
    const auto [status, body] = f_.api.call(method, path("nope", rest), std::string("{}"));
    EXPECT_EQ(status, 404) << method << rest;
  }

  // A stored configuration that is no JSON object is never written over.
  ASSERT_TRUE(
      db::queries::create_role(f_.api.pool(), "odd", std::nullopt, "Odd", "", "", "[1]", std::nullopt, std::nullopt));
  const auto [status, body] = f_.api.send("POST", path("odd"), {{"bindingName", "b"}, {"triggerType", "manual"}});
  EXPECT_EQ(status, 500);
  EXPECT_EQ(body["error"], "validation error: role configuration is not a JSON object");
  EXPECT_EQ(f_.role("odd")["frontmatter"], "[1]");
  // The refusal must come before the row is written too, or the table would hold a binding that
  // the configuration does not know.
  EXPECT_FALSE(row("odd", "b"));

  // The empty configuration of a role installed by code counts as {}.
  ASSERT_TRUE(
      db::queries::create_role(f_.api.pool(), "coded", std::nullopt, "C", "", "", "", std::nullopt, std::nullopt));
  // An unknown trigger type is not refused. The answer keeps the word "weekly", while the
  // configuration records the trigger as manual.
  EXPECT_EQ(f_.api.send("POST", path("coded"), {{"bindingName", "b"}, {"triggerType", "weekly"}})
                .second["workflow"]["triggerType"],
            "weekly");
  EXPECT_EQ(config("coded")["workflows"]["b"]["trigger"], (Json{{"type", "manual"}}));
}

TEST_F(BindingsTest, ConcurrentChangesOfOneRoleAllSurvive) {
  const std::string id = f_.create(test::kWriterMd);
  // A jthread joins when it is destroyed, so no writer can outlive the references it captured.
  std::vector<std::jthread> writers;
  for (int i = 0; i < 8; ++i) {
    // The counter is captured by value because the loop goes on changing it while the threads run;
    // by reference, names could repeat or be skipped.
    writers.emplace_back([&, i] {
      f_.api.send("POST", path(id), {{"bindingName", "b" + std::to_string(i)}, {"triggerType", "manual"}});
    });
  }
  // Clearing the vector joins the eight threads, so the configuration is read after the last
  // request has ended.
  writers.clear();
  // Each request reads the whole configuration, adds one binding and writes it back. If two
  // requests overlapped, the later write would erase the earlier binding and fewer than 8 would
  // remain.
  EXPECT_EQ(config(id)["workflows"].size(), 8u);
}

TEST_F(BindingsTest, ChatRefusalsDependenciesAndEventSources) {
  const std::string id = f_.create("---\nname: My Writer\n---\n");
  struct Case {
    Json body;
    std::string error;
  };
  // The prompt is checked before the role's state. A single space is not empty, so it passes the
  // first check and gets the refusal for a role that was not activated.
  const std::vector<Case> cases = {
      {{{"prompt", ""}}, "validation error: prompt is required"},
      {{{"prompt", 5}}, "validation error: prompt is required"},
      {Json::object(), "validation error: prompt is required"},
      {{{"prompt", " "}}, "validation error: Role '" + id + "' is not active. Activate it first."},
  };
  for (const auto& c : cases) {
    const auto [status, body] = f_.api.send("POST", "/api/v1/roles/" + id + "/chat", c.body);
    EXPECT_EQ(status, 500);
    EXPECT_EQ(body["error"], c.error);
  }

  const auto deps = f_.api.call("POST", "/api/v1/roles/" + id + "/install-deps").second;
  EXPECT_EQ(deps["roleId"], id);
  // With nothing to install the result is an empty array and a count of 0, not null, so a client
  // can loop over it without a special case.
  EXPECT_EQ(deps["cascade"]["results"], Json::array());
  EXPECT_EQ(deps["cascade"]["installed_count"], 0);
  EXPECT_EQ(f_.api.call("POST", "/api/v1/roles/nope/install-deps").first, 404);

  // Of the three bindings just "report" qualifies as a source: "paused" is switched off below and
  // "silent" has an empty emit.
  f_.api.send("POST", path(id), {{"bindingName", "report"}, {"triggerType", "manual"}, {"emit", "report_ready"}});
  f_.api.send("POST", path(id), {{"bindingName", "paused"}, {"triggerType", "manual"}, {"emit", "x"}});
  f_.api.send("POST", path(id), {{"bindingName", "silent"}, {"triggerType", "manual"}, {"emit", ""}});
  f_.api.call("POST", path(id, "/paused/toggle"));
  // The value uses the slug, my-writer, because that is the name events carry, while the label
  // shows the role name as written. Comparing the whole answer means that an extra source would
  // fail the test.
  EXPECT_EQ(f_.api.call("GET", "/api/v1/roles/event-sources").second, (Json{{"sources",
                                                                             {{{"value", "my-writer.report_ready"},
                                                                               {"label", "My Writer > report_ready"},
                                                                               {"roleName", "My Writer"},
                                                                               {"bindingName", "report"},
                                                                               {"description", nullptr}}}}}));
}

}  // namespace
}  // namespace vexo::server::handlers::roles
