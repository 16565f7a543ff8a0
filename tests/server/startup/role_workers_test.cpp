// The server's role workers: the configuration reader over role.json and the start-up pass over stored roles.
#include "server/startup/role_workers.hpp"

#include <gtest/gtest.h>

#include "db/queries/cron_jobs.hpp"
#include "db/queries/roles.hpp"
#include "pakt/role.hpp"
#include "support/fake_workflow_manager.hpp"
#include "support/migrated_db.hpp"

namespace vexo::server {
namespace {

// "leads" has an event trigger, an event to emit and one activity; "manual" has only a trigger, so
// its optional parts must stay unset.
constexpr const char* kConfig = R"({"workflows":{
    "leads":{"trigger":{"type":"event","sources":["crm.lead"]},"emit":"lead_done",
             "activities":[{"id":"a","intent":"qualify the lead"}]},
    "manual":{"trigger":{"type":"manual"}}},
  "defaults":{"timezone":"UTC"}})";

TEST(RoleWorkersTest, ReadsBindingsFromTheStoredConfiguration) {
  // Blank text, including whitespace alone, is a valid configuration without bindings and not a
  // parse error.
  for (const char* blank : {"", "  \n\t"}) {
    auto none = read_role_bindings(blank);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
  }
  // Broken JSON must come back as an error, so it cannot pass for a role that has no bindings.
  auto bad = read_role_bindings("{\"workflows\":[");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("manifest error: role.json: ")) << bad.error();

  auto bindings = read_role_bindings(kConfig);
  ASSERT_TRUE(bindings) << bindings.error();
  ASSERT_EQ(bindings->size(), 2u);
  const auto& leads = bindings->at("leads");
  EXPECT_TRUE(leads.has_activities);
  EXPECT_EQ(leads.emit, "lead_done");
  const auto config = pakt::role::parse_role_config(kConfig);
  ASSERT_TRUE(config);
  // The expected workflow comes from the role parser itself, so the reader has to agree with it,
  // including the binding name it passes in.
  EXPECT_EQ(leads.inline_workflow, config->workflows.at("leads").to_inline_workflow("leads"));
  EXPECT_FALSE(bindings->at("manual").has_activities);
  EXPECT_FALSE(bindings->at("manual").emit);
}

TEST(RoleWorkersTest, StartsAWorkerForEveryEnabledRoleOnly) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  const auto pool = db.pool();
  for (const char* id : {"on", "off", "code"}) {
    // A role installed by code stores an empty configuration and still gets its worker.
    ASSERT_TRUE(db::queries::create_role(pool, id, std::nullopt, std::string("Role ") + id, "", "",
                                         std::string_view(id) == "code" ? "" : kConfig, std::nullopt, std::nullopt));
    // Each role gets the same two stored bindings. "leads" also appears in kConfig, while
    // "nightly" exists only in this table, so its schedule cannot depend on the configuration.
    db.exec(
        "INSERT INTO role_workflows (role_id, binding_name, trigger_type, trigger_config, is_active) "
        "VALUES (?1, 'leads', 'event', 'crm.lead', 1), (?1, 'nightly', 'schedule', '0 2 * * *', 1)",
        std::string(id));
  }
  ASSERT_TRUE(db::queries::set_role_enabled(pool, false, "off"));

  auto subscriptions = std::make_shared<workflow::EventSubscriptions>();
  auto workers = make_role_workers(pool, std::make_shared<test::FakeWorkflowManager>(), subscriptions);
  // Three roles less the disabled "off" leaves 2; "code" counts despite its empty configuration.
  EXPECT_EQ(start_enabled_role_workers(pool, *workers), 2u);
  EXPECT_EQ(workers->size(), 2u);

  std::map<std::string, std::optional<std::string>> definitions;
  // Keyed by role, so the two entries show that both started roles subscribed and "off" did not.
  for (const auto& subscription : subscriptions->all()) definitions[subscription.role] = subscription.definition;
  ASSERT_EQ(definitions.size(), 2u);
  ASSERT_TRUE(definitions.at("on"));
  // The subscription carries the inline workflow built from the configuration, recognised here by
  // the intent of its activity.
  EXPECT_NE(definitions.at("on")->find("qualify the lead"), std::string::npos);
  EXPECT_FALSE(definitions.at("code"));  // no configuration, so the event starts no inline run

  std::vector<std::string> jobs;
  const auto stored = db::queries::list_cron_jobs(pool, 100, 0).value();
  for (const auto& job : stored) jobs.push_back(job.name);
  // Sorted so that the check does not depend on the order in which the jobs are listed.
  std::sort(jobs.begin(), jobs.end());
  // A job name joins "role", the role id and the binding name: "on" and "nightly" give
  // "role-on-nightly". The disabled role leaves no job.
  EXPECT_EQ(jobs, (std::vector<std::string>{"role-code-nightly", "role-on-nightly"}));

  // Starting again (a second pass) keeps one worker and one subscription per role.
  EXPECT_EQ(start_enabled_role_workers(pool, *workers), 2u);
  EXPECT_EQ(workers->size(), 2u);
  EXPECT_EQ(subscriptions->all().size(), 2u);
}

}  // namespace
}  // namespace vexo::server
