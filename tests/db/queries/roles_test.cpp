/*
 * Tests the queries for roles and for the workflow bindings that belong to them, using a fresh
 * migrated database per test or per case. role_create and role_bind put in the usual rows, and
 * role_binding supplies a binding that tests adjust before storing it. A binding is identified by
 * its role id and name and needs an existing role, so roles are created first. Beyond plain reads
 * and writes, the tests fix what survives when a binding is created again, how damaged activities
 * text is read, and which bindings count as event sources.
 */
#include "db/queries/roles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/migrated_db.hpp"

namespace vexo::db::queries {
namespace {

using test::MigratedDb;

// Creates a role with no kind and no pricing. On failure it records the error and returns a
// default RoleRow, so the caller carries on without touching an empty result. The name \"Role \"
// plus the id reappears in the emit source test.
RoleRow role_create(const MigratedDb& db, const std::string& id) {
  auto row = create_role(db.pool(), id, {}, "Role " + id, "desc", "# ROLE", "{}", {}, {});
  EXPECT_TRUE(row) << row.error().message();
  return row ? *row : RoleRow{};
}

// Fills in what these tests need for a valid binding; description, inputs, emit and activities
// stay unset, which stores them as NULL.
RoleWorkflowInput role_binding(std::string_view role_id, std::string_view name) {
  RoleWorkflowInput input;
  input.role_id = role_id;
  input.binding_name = name;
  input.trigger_type = "schedule";
  input.trigger_config = "{\"cron\":\"0 9 * * *\"}";
  return input;
}

// Storing a role id and binding name that already exist updates that binding, which some tests use
// on purpose.
void role_bind(const MigratedDb& db, const RoleWorkflowInput& input) {
  auto done = create_role_workflow(db.pool(), input);
  EXPECT_TRUE(done) << done.error().message();
}

TEST(RoleQueriesTest, CreateFillsDefaultsAndRefusesADuplicateId) {
  MigratedDb db;
  const auto minimal = role_create(db, "r1");
  EXPECT_EQ(minimal.is_enabled, 1);
  // A new role gets the same value in both times, so equal stamps mean it has not been updated.
  EXPECT_EQ(minimal.installed_at, minimal.updated_at);
  EXPECT_NEAR(minimal.installed_at, db.now(), 2);
  EXPECT_FALSE(minimal.kind);
  EXPECT_FALSE(minimal.pricing_model);
  EXPECT_FALSE(minimal.pricing_cost);
  EXPECT_FALSE(minimal.pakt_path);
  // Create returns the row as stored, so reading it back must give an equal value.
  EXPECT_EQ(get_role(db.pool(), "r1").value(), minimal);
  EXPECT_EQ(get_role(db.pool(), "nope").value(), std::nullopt);

  auto full = create_role(db.pool(), "r2", "analyst", "Ana", "d", "md", "{\"a\":1}", "monthly", 9.5);
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->kind, "analyst");
  EXPECT_EQ(full->pricing_model, "monthly");
  EXPECT_EQ(full->pricing_cost, 9.5);
  // Several roles may share one kind.
  EXPECT_TRUE(create_role(db.pool(), "r3", "analyst", "Ana 2", "d", "md", "{}", {}, {}));

  // The other values differ from the first r1, and the read afterwards shows that the refused call
  // changed nothing: create inserts and never falls back to an update.
  auto dup = create_role(db.pool(), "r1", {}, "Other", "x", "x", "x", {}, {});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "database error: UNIQUE constraint failed: roles.id");
  EXPECT_EQ(get_role(db.pool(), "r1").value(), minimal);
}

TEST(RoleQueriesTest, ListPagesNewestInstalledFirst) {
  MigratedDb db;
  for (int i = 1; i <= 4; ++i) {
    role_create(db, "r" + std::to_string(i));
    // Roles created in a quick loop can share the same second, so they get distinct install times
    // of 1001 to 1004 to make the order certain.
    db.exec("UPDATE roles SET installed_at = ?1 WHERE id = ?2", 1000 + i, "r" + std::to_string(i));
  }
  struct Case {
    std::int64_t limit, offset;
    std::vector<std::string> ids;
  };
  // Limit 2 with offset 1 skips r4 and returns r3 and r2. An offset equal to the number of roles
  // gives an empty page, not an error.
  const Case cases[] = {{1000, 0, {"r4", "r3", "r2", "r1"}}, {2, 1, {"r3", "r2"}}, {10, 4, {}}};
  for (const auto& c : cases) {
    const auto rows = list_roles(db.pool(), c.limit, c.offset);
    ASSERT_TRUE(rows) << rows.error().message();
    std::vector<std::string> ids;
    for (const auto& row : *rows) ids.push_back(row.id);
    EXPECT_EQ(ids, c.ids) << "limit " << c.limit << " offset " << c.offset;
  }
  // The count covers all roles, whatever page was read.
  EXPECT_EQ(count_roles(db.pool()).value(), 4);
}

TEST(RoleQueriesTest, UpdatesChangeTheRowAndStampIt) {
  MigratedDb db;
  role_create(db, "r1");
  role_create(db, "r2");
  // Zeroes both rows: r1 must get a new stamp, and r2 keeps its 0 to the end as a witness that
  // none of the calls in between reached it.
  db.exec("UPDATE roles SET updated_at = 0");
  // The id comes last here, after several other text arguments, so a swapped argument would still
  // compile. Kind is not among the parameters.
  ASSERT_TRUE(update_role(db.pool(), "New", "New desc", "new md", "{\"b\":2}", "yearly", 3.0, "r1"));
  auto row = get_role(db.pool(), "r1").value().value();
  EXPECT_EQ(row.name, "New");
  EXPECT_EQ(row.description, "New desc");
  EXPECT_EQ(row.role_md, "new md");
  EXPECT_EQ(row.frontmatter, "{\"b\":2}");
  EXPECT_EQ(row.pricing_model, "yearly");
  EXPECT_EQ(row.pricing_cost, 3.0);
  EXPECT_NEAR(row.updated_at, db.now(), 2);

  ASSERT_TRUE(set_role_pakt_path(db.pool(), "/roles/r1.pakt", "r1"));
  EXPECT_EQ(get_role(db.pool(), "r1").value()->pakt_path, "/roles/r1.pakt");

  // Toggle twice restores; set_role_enabled stores exactly 1 or 0.
  ASSERT_TRUE(toggle_role(db.pool(), "r1"));
  // A new role starts enabled, so the first toggle gives 0.
  EXPECT_EQ(get_role(db.pool(), "r1").value()->is_enabled, 0);
  ASSERT_TRUE(toggle_role(db.pool(), "r1"));
  EXPECT_EQ(get_role(db.pool(), "r1").value()->is_enabled, 1);
  ASSERT_TRUE(set_role_enabled(db.pool(), false, "r1"));
  EXPECT_EQ(get_role(db.pool(), "r1").value()->is_enabled, 0);
  ASSERT_TRUE(set_role_enabled(db.pool(), true, "r1"));
  EXPECT_EQ(get_role(db.pool(), "r1").value()->is_enabled, 1);

  EXPECT_EQ(get_role(db.pool(), "r2").value()->updated_at, 0);  // the other role is untouched
  // An unknown id is reported as success, with nothing written.
  EXPECT_TRUE(update_role(db.pool(), "x", "x", "x", "x", {}, {}, "nope"));
}

TEST(RoleQueriesTest, PricingCostStoredAsIntegerReadsAsReal) {
  MigratedDb db;
  role_create(db, "r1");
  // A whole number must read back as 3.0, so callers can rely on a real value.
  db.exec("UPDATE roles SET pricing_cost = 3");
  EXPECT_EQ(get_role(db.pool(), "r1").value()->pricing_cost, 3.0);
  db.exec("UPDATE roles SET pricing_cost = 'free'");
  // A text cost fails the entire listing. The index counts from 0, which puts pricing_cost eighth
  // in the statement.
  const auto error = test::error_of(list_roles(db.pool(), 10, 0));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "database error: Invalid column type Text at index: 7, name: pricing_cost");
}

TEST(RoleQueriesTest, RecreatingABindingReplacesItsSettingsButKeepsItsState) {
  MigratedDb db;
  role_create(db, "r1");
  // Sets all the optional fields, so the second binding, which leaves them out, can show that they
  // are cleared.
  auto first = role_binding("r1", "daily");
  first.description = "every morning";
  first.inputs = "{\"q\":1}";
  first.emit = "report.ready";
  first.activities = "[{\"id\":\"a\"}]";
  role_bind(db, first);
  // Plants the state that settings must not overwrite: the binding is paused and has a last run
  // and workflow links.
  db.exec(
      "UPDATE role_workflows SET is_active = 0, last_fired = '2026-01-01', workflow_ref = 'ref', "
      "workflow_id = 'wf'");
  // Read to remember the row id, which must be the same after the binding is created again.
  const auto before = list_role_workflows(db.pool(), "r1").value();
  ASSERT_EQ(before.size(), 1u);

  auto second = role_binding("r1", "daily");
  second.trigger_type = "event";
  second.trigger_config = "{\"on\":\"x\"}";
  role_bind(db, second);

  const auto after = list_role_workflows(db.pool(), "r1").value();
  ASSERT_EQ(after.size(), 1u);
  // The row keeps its id and its paused state of 0, while trigger type and config are new. The
  // empty braces are description, inputs, emit and activities, now NULL because the second input
  // did not set them.
  const RoleWorkflowRow want{before[0].id, "r1", "daily", "event", "{\"on\":\"x\"}", {}, {}, 0, {}, {}};
  EXPECT_EQ(after[0], want);
  // Read with direct SQL. Joining with || gives NULL if one part is NULL, so this one comparison
  // proves that all three columns survived.
  EXPECT_EQ(db.text("SELECT last_fired || workflow_ref || workflow_id FROM role_workflows"), "2026-01-01refwf");

  // A binding cannot be stored for a role that does not exist; the foreign key refuses it.
  auto orphan = create_role_workflow(db.pool(), role_binding("missing", "x"));
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().message(), "database error: FOREIGN KEY constraint failed");
}

TEST(RoleQueriesTest, StoredActivitiesAreReadAsJsonOrDropped) {
  struct Case {
    std::optional<std::string> stored;
    // Empty means that the text was NULL or was dropped as unreadable; a caller cannot tell the
    // two apart.
    std::optional<nlohmann::json> want;
  };
  // Any JSON value counts, not just arrays, so \"42\" reads as a number, and trailing spaces or a
  // newline do no harm. A second value after the first, as in \"[1] [2]\", makes the whole text
  // invalid instead of yielding the first part.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"[]", nlohmann::json::array()},
      {"[{\"id\":\"a\"}]  \n", nlohmann::json::parse("[{\"id\":\"a\"}]")},
      {"42", 42},
      {"not json", std::nullopt},
      {"[1] [2]", std::nullopt},
      {"", std::nullopt},
  };
  MigratedDb db;
  role_create(db, "r1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("NULL"));
    auto input = role_binding("r1", "b");
    if (c.stored) input.activities = *c.stored;
    // The binding name is the same in every case, so each round replaces the activities of the one
    // before and the listing stays at one row.
    role_bind(db, input);
    const auto rows = list_role_workflows(db.pool(), "r1");
    ASSERT_TRUE(rows) << rows.error().message();  // a bad text never fails the listing
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].activities, c.want);
  }
}

TEST(RoleQueriesTest, BindingsAreDeletedOneByOneAllAtOnceAndWithTheirRole) {
  MigratedDb db;
  role_create(db, "r1");
  role_create(db, "r2");
  for (const char* name : {"a", "b", "c"}) role_bind(db, role_binding("r1", name));
  // Uses the name \"a\" again under another role: names are unique per role, and this row must
  // survive the deletions for r1.
  role_bind(db, role_binding("r2", "a"));

  ASSERT_TRUE(delete_role_workflow(db.pool(), "r1", "b"));
  std::vector<std::string> names;
  const auto rows = list_role_workflows(db.pool(), "r1").value();
  for (const auto& row : rows) names.push_back(row.binding_name);
  // Sorted here so that the check does not depend on the order of the listing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "c"}));

  ASSERT_TRUE(delete_role_workflows(db.pool(), "r1"));
  EXPECT_TRUE(list_role_workflows(db.pool(), "r1").value().empty());
  EXPECT_EQ(list_role_workflows(db.pool(), "r2").value().size(), 1u);

  ASSERT_TRUE(delete_role(db.pool(), "r2"));
  EXPECT_EQ(get_role(db.pool(), "r2").value(), std::nullopt);
  EXPECT_TRUE(list_role_workflows(db.pool(), "r2").value().empty());
  // Counts the table itself, to show that the bindings of r2 went with their role and are not
  // merely left out of the listing.
  EXPECT_EQ(db.int64("SELECT COUNT(*) FROM role_workflows"), 0);
}

TEST(RoleQueriesTest, ToggleBindingFlipsAndReportsTheNewState) {
  MigratedDb db;
  role_create(db, "r1");
  role_bind(db, role_binding("r1", "daily"));
  role_bind(db, role_binding("r1", "other"));
  // A binding starts active, so the first toggle reports false. The stored column is read after
  // each call to show that the answer matches what was written.
  EXPECT_EQ(toggle_role_workflow(db.pool(), "r1", "daily").value(), false);
  EXPECT_EQ(db.int64("SELECT is_active FROM role_workflows WHERE binding_name = 'daily'"), 0);
  EXPECT_EQ(toggle_role_workflow(db.pool(), "r1", "daily").value(), true);
  EXPECT_EQ(db.int64("SELECT is_active FROM role_workflows WHERE binding_name = 'daily'"), 1);
  EXPECT_EQ(db.int64("SELECT is_active FROM role_workflows WHERE binding_name = 'other'"), 1);

  // Unlike update_role with an unknown id, this must fail, because there is no new state to
  // report.
  const auto missing = test::error_of(toggle_role_workflow(db.pool(), "r1", "nope"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->message(), "database error: Query returned no rows");
  // Both bindings are active again, so a sum of 2 shows that the failed toggle left them alone.
  EXPECT_EQ(db.int64("SELECT SUM(is_active) FROM role_workflows"), 2);
}

// Of the prepared bindings just one qualifies: \"no-emit\" has a NULL event, \"paused\" is
// switched off and \"orphan\" has no role to take a name from.
TEST(RoleQueriesTest, EmitSourcesAreTheActiveBindingsWithANameAndALivingRole) {
  MigratedDb db;
  role_create(db, "r1");
  struct Binding {
    const char* name;
    std::optional<std::string_view> emit;
    bool active;
  };
  const Binding bindings[] = {
      {"emits", "report.ready", true},
      {"no-emit", std::nullopt, true},
      {"empty", "", true},
      {"paused", "paused.event", false},
  };
  for (const auto& b : bindings) {
    auto input = role_binding("r1", b.name);
    input.emit = b.emit;
    // Held in a named local so that the text still exists when role_bind reads the input.
    const std::string description = "about " + std::string(b.name);
    input.description = description;
    role_bind(db, input);
    // Bindings are created active, so a single toggle is what pauses one.
    if (!b.active) {
      ASSERT_TRUE(toggle_role_workflow(db.pool(), "r1", b.name));
    }
  }
  // A binding whose role row is gone (written while foreign keys were off).
  {
    // The enclosing block releases this connection before role_workflow_query asks the same pool
    // for one.
    auto conn = get_conn(db.pool());
    ASSERT_TRUE(conn);
    // SQLite keeps the foreign key setting per connection, so the switch and the insert must run
    // on the same one. It is turned on again because the pool may hand this connection out later.
    ASSERT_TRUE(
        conn->get().exec("PRAGMA foreign_keys = OFF;"
                         "INSERT INTO role_workflows (role_id, binding_name, trigger_type, trigger_config, emit) "
                         "VALUES ('ghost', 'orphan', 'manual', '{}', 'ghost.event');"
                         "PRAGMA foreign_keys = ON;"));
  }
  const auto sources = role_workflow_query(db.pool());
  ASSERT_TRUE(sources) << sources.error().message();
  ASSERT_EQ(sources->size(), 1u);
  // The result carries the event, the role's display name rather than its id, the binding name and
  // the description.
  EXPECT_EQ((*sources)[0], (RoleEmitSource{"report.ready", "Role r1", "emits", std::string("about emits")}));
}

TEST(RoleQueriesTest, EveryOperationReportsTheDatabaseErrorWhenItsTableIsGone) {
  struct Case {
    // The table to drop, which is also the one that the error must name.
    const char* table;
    std::function<std::optional<common::AppError>(const DbPool&)> call;
  };
  // The roles and bindings named here do not exist, which does not matter: the missing table is
  // reported before a lookup could come back empty.
  const Case cases[] = {
      {"roles", [](const DbPool& p) { return test::error_of(list_roles(p, 10, 0)); }},
      {"roles", [](const DbPool& p) { return test::error_of(count_roles(p)); }},
      {"roles", [](const DbPool& p) { return test::error_of(get_role(p, "r")); }},
      {"roles", [](const DbPool& p) { return test::error_of(create_role(p, "r", {}, "n", "d", "m", "f", {}, {})); }},
      {"roles", [](const DbPool& p) { return test::error_of(update_role(p, "n", "d", "m", "f", {}, {}, "r")); }},
      {"roles", [](const DbPool& p) { return test::error_of(delete_role(p, "r")); }},
      {"roles", [](const DbPool& p) { return test::error_of(set_role_pakt_path(p, "x", "r")); }},
      {"roles", [](const DbPool& p) { return test::error_of(toggle_role(p, "r")); }},
      {"roles", [](const DbPool& p) { return test::error_of(set_role_enabled(p, true, "r")); }},
      {"role_workflows",
       [](const DbPool& p) { return test::error_of(create_role_workflow(p, role_binding("r", "b"))); }},
      {"role_workflows", [](const DbPool& p) { return test::error_of(list_role_workflows(p, "r")); }},
      {"role_workflows", [](const DbPool& p) { return test::error_of(delete_role_workflow(p, "r", "b")); }},
      {"role_workflows", [](const DbPool& p) { return test::error_of(delete_role_workflows(p, "r")); }},
      {"role_workflows", [](const DbPool& p) { return test::error_of(toggle_role_workflow(p, "r", "b")); }},
      {"role_workflows", [](const DbPool& p) { return test::error_of(role_workflow_query(p)); }},
  };
  for (const auto& c : cases) {
    // Each case drops only its own table from a new database, so a failure can be traced to that
    // table alone.
    MigratedDb db;
    db.exec(std::string("DROP TABLE ") + c.table);
    const auto error = c.call(db.pool());
    ASSERT_TRUE(error) << c.table;
    EXPECT_EQ(error->message(), std::string("database error: no such table: ") + c.table);
  }
}

}  // namespace
}  // namespace vexo::db::queries
