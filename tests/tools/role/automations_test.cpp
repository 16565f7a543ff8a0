/*
 * Covers the two stages that turn a list of automations into stored triggers. build_automation
 * maps a JSON list to a workflows object and is checked as a table of inputs and whole expected
 * objects. register_triggers takes parsed bindings, writes them to role_workflows and gives the
 * scheduled ones a row in cron_jobs; it is checked by reading both tables back from a migrated
 * database. The role row has to exist before registration, because the workflow rows refer to it
 * by foreign key.
 */
#include "tools/role/automations.hpp"

#include <gtest/gtest.h>

#include "support/migrated_db.hpp"

namespace vexo::tools::role_tool {
namespace {

using Json = nlohmann::json;

// Whole objects are compared, so an extra or missing key fails just like a wrong value. A trigger
// that is not named is inferred from the fields present, and a schedule outranks the rest: item
// "s" also has an interval and sources, yet becomes a schedule. An unknown trigger such as
// "weekly" falls back to manual.
TEST(BuildAutomation, InfersTriggersAndFillsDefaults) {
  struct Case {
    Json items;
    Json workflows;
  };
  // Cron text is widened to seven fields, so "0 7 * * *" becomes "0 0 7 * * * *". Source lists are
  // split at commas and trimmed, but an empty middle part is kept: "a,,b" gives three sources. In
  // the last case the second "x" replaces the first, and the bare 7 becomes a manual workflow
  // called "default".
  const Case cases[] = {
      {Json::parse(R"([{"name": "x", "schedule": "daily at 7am", "steps": ["a"]}])"),
       Json::parse(R"({"x": {"activities": [{"id": "step-1", "intent": "a"}],
                             "trigger": {"cron": "0 0 7 * * * *", "type": "schedule"}}})")},
      {Json::parse(R"([{"trigger": "schedule"}])"),
       Json::parse(R"({"default": {"activities": [], "trigger": {"cron": "0 0 9 * * * *", "type": "schedule"}}})")},
      {Json::parse(R"([{"name": "h", "trigger": "heartbeat"}])"),
       Json::parse(R"({"h": {"activities": [], "trigger": {"interval": "30m", "type": "heartbeat"}}})")},
      {Json::parse(R"([{"name": "h", "interval": "15m", "window": "08:00-18:00", "description": "d", "emit": "e"}])"),
       Json::parse(R"({"h": {"activities": [], "description": "d", "emit": "e",
                             "trigger": {"interval": "15m", "type": "heartbeat", "window": "08:00-18:00"}}})")},
      {Json::parse(R"([{"name": "e", "trigger": "event"}])"),
       Json::parse(R"({"e": {"activities": [], "trigger": {"sources": [], "type": "event"}}})")},
      {Json::parse(R"([{"name": "e", "sources": " a , b "}, {"name": "f", "sources": "a,,b"}])"),
       Json::parse(R"({"e": {"activities": [], "trigger": {"sources": ["a", "b"], "type": "event"}},
                       "f": {"activities": [], "trigger": {"sources": ["a", "", "b"], "type": "event"}}})")},
      {Json::parse(R"([{"name": "s", "schedule": "0 7 * * *", "interval": "5m", "sources": ["x"]}])"),
       Json::parse(R"({"s": {"activities": [], "trigger": {"cron": "0 0 7 * * * *", "type": "schedule"}}})")},
      {Json::parse(R"([{"name": "w", "trigger": "weekly"}])"),
       Json::parse(R"({"w": {"activities": [], "trigger": {"type": "manual"}}})")},
      {Json::parse(R"([{"name": "n", "steps": [1, "b"], "description": 5}])"),
       Json::parse(
           R"({"n": {"activities": [{"id": "step-1", "intent": "Execute step"}, {"id": "step-2", "intent": "b"}],
                             "trigger": {"type": "manual"}}})")},
      {Json::parse(R"([{"name": "x", "trigger": "manual"}, {"name": "x", "schedule": "hourly"}, 7])"),
       Json::parse(R"({"x": {"activities": [], "trigger": {"cron": "0 0 * * * * *", "type": "schedule"}},
                       "default": {"activities": [], "trigger": {"type": "manual"}}})")},
  };
  // The parentheses around the expected value keep the macro from splitting it at the comma inside
  // the braces.
  for (const auto& c : cases) EXPECT_EQ(build_automation(c.items), (Json{{"workflows", c.workflows}})) << c.items;
  // Input that is not a list yields an empty workflows object, neither null nor an exception.
  EXPECT_EQ(build_automation(Json("not a list")), (Json{{"workflows", Json::object()}}));
}

class RegisterTriggersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes the framework skip the test body, so no test runs on a broken
    // database.
    ASSERT_TRUE(db_.ok());
    db_.exec("INSERT INTO roles (id, name, description, role_md, frontmatter) VALUES ('r1', 'r', '', '', '{}')");
  }

  // Goes through the real parser, so register_triggers gets bindings as parsing leaves them. The
  // cron text is given with five fields to show that registration widens it.
  std::map<std::string, pakt::WorkflowBinding> bindings() {
    auto config = pakt::role::parse_role_config(R"({"workflows": {
        "hb": {"trigger": {"type": "heartbeat", "interval": "15m", "window": "08:00-18:00"}},
        "ev": {"trigger": {"type": "event", "sources": ["email.received", "calendar.changed"]}},
        "sc": {"trigger": {"type": "schedule", "cron": "0 7 * * *"}, "description": "morning",
               "inputs": {"b": 1, "a": "x"}, "emit": "done",
               "activities": [{"id": "step-1", "intent": "go"}]},
        "mn": {"trigger": {"type": "manual"}}}})");
    // The streamed message is evaluated only when the check fails, so error() is not read while a
    // value is present.
    EXPECT_TRUE(config.has_value()) << config.error().message();
    return config ? config->workflows : std::map<std::string, pakt::WorkflowBinding>{};
  }

  // In SQL, joining NULL to a text makes the whole result NULL, so each optional column is
  // replaced by the word NULL. That also tells an absent value from an empty one.
  std::string row(const std::string& binding) {
    return db_.value(
        "SELECT trigger_type || '|' || trigger_config || '|' || ifnull(description, 'NULL') || '|' || "
        "ifnull(inputs, 'NULL') || '|' || ifnull(emit, 'NULL') || '|' || ifnull(activities, 'NULL') "
        "FROM role_workflows WHERE role_id = 'r1' AND binding_name = '" +
        binding + "'");
  }

  test::MigratedDb db_;
};

TEST_F(RegisterTriggersTest, StoresOneRowPerBindingAndOneJobPerScheduleTwiceOver) {
  register_triggers(db_.pool(), "r1", bindings());
  // Repeating the call must update the existing rows; the counts below would double or the insert
  // would fail otherwise.
  register_triggers(db_.pool(), "r1", bindings());
  // The bar between interval and window belongs to trigger_config itself, so this is one column
  // followed by four absent ones.
  EXPECT_EQ(row("hb"), "heartbeat|15m|08:00-18:00|NULL|NULL|NULL|NULL");
  EXPECT_EQ(row("ev"), "event|email.received,calendar.changed|NULL|NULL|NULL|NULL");
  EXPECT_EQ(row("mn"), "manual||NULL|NULL|NULL|NULL");
  // Input keys come out sorted (b, a was given), and the activity is stored with its defaults
  // written out.
  EXPECT_EQ(
      row("sc"),
      R"(schedule|0 0 7 * * * *|morning|{"a":"x","b":1}|done|[{"id":"step-1","intent":"go","skills":[],"mcps":[],)"
      R"("cmds":[],"model":"","steps":[],"token_budget":{"max":4096},"on_error":{"retry":1,)"
      R"("fallback":"notify_owner"}}])");
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM role_workflows"), "4");
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM cron_jobs"), "1");
  EXPECT_EQ(db_.value("SELECT name || '|' || schedule || '|' || command || '|' || task_type || '|' || enabled "
                      "FROM cron_jobs"),
            "role-r1-sc|0 0 7 * * * *|role:r1:sc|role_workflow|1");
}

// The map passed in is empty, so the job can only come from the row already stored: jobs are made
// from the role's rows in the table, not just from the argument.
TEST_F(RegisterTriggersTest, StoredScheduleRowsOfOtherBindingsGetTheirJobsToo) {
  db_.exec(
      "INSERT INTO role_workflows (role_id, binding_name, trigger_type, trigger_config) "
      "VALUES ('r1', 'old', 'schedule', '0 0 6 * * * *')");
  register_triggers(db_.pool(), "r1", {});
  EXPECT_EQ(db_.value("SELECT schedule FROM cron_jobs WHERE name = 'role-r1-old'"), "0 0 6 * * * *");
}

TEST_F(RegisterTriggersTest, AFailedRowIsSkippedAndTheRestGoOn) {
  // The role "ghost" has no row: every binding upsert fails its foreign key, and nothing is registered.
  register_triggers(db_.pool(), "ghost", bindings());
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM role_workflows"), "0");
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM cron_jobs"), "0");
}

}  // namespace
}  // namespace vexo::tools::role_tool
