/*
 * Runs the advisor queries against a freshly migrated database that already holds five seeded
 * advisors. The two fixture helpers read rows back through the queries under test, while direct
 * SQL is used to prepare states the queries cannot produce, such as a column of the wrong type or
 * a missing table. Expected records are compared whole, so a change to a column that should have
 * stayed alone is noticed too.
 */
#include "db/queries/advisors.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/migrated_db.hpp"

namespace vexo::db::queries {
namespace {

// GoogleTest builds a new fixture for each test, so changes to the seeded rows do not carry over.
// If the database could not be set up, the ASSERT in SetUp keeps the test body from running.
class AdvisorsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db_.ok()); }

  AdvisorRecord advisor(const char* name) {
    // There are two levels: the outer result says whether the query ran, the inner optional
    // whether a row was found. Either failure is recorded and gives an empty record, so the test
    // goes on without dereferencing nothing.
    auto got = get_advisor(db_.pool(), name);
    EXPECT_TRUE(got && got->has_value()) << name;
    return got && got->has_value() ? **got : AdvisorRecord{};
  }

  std::vector<std::string> listed_names() {
    // The names keep the order of the query, which the callers compare. A failed query is recorded
    // and gives an empty list.
    const auto got = list_advisors(db_.pool());
    EXPECT_TRUE(got) << got.error().message();
    std::vector<std::string> names;
    if (got) {
      for (const auto& a : *got) names.push_back(a.name);
    }
    return names;
  }

  test::MigratedDb db_;
};

TEST_F(AdvisorsTest, FreshDatabaseListsTheSeededAdvisorsByPriority) {
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"skeptic", "pragmatist", "optimist", "historian", "creative"}));
}

TEST_F(AdvisorsTest, CreateTakesTableDefaultsAndNamesAreUniqueAndExact) {
  ASSERT_TRUE(create_advisor(db_.pool(), "Critic", "review", "finds holes", 20, "# Be sharp", 45));
  const AdvisorRecord got = advisor("Critic");
  EXPECT_NEAR(got.created_at, db_.now(), 1);
  // The id and the creation time cannot be known beforehand and are taken from the row; using
  // created_at twice demands that updated_at starts out equal to it. The 1 and the 0 are not
  // passed to create_advisor but come from the table's defaults.
  EXPECT_EQ(got, (AdvisorRecord{got.id, "Critic", "review", "finds holes", 20, 1, 0, "# Be sharp", 45, got.created_at,
                                got.created_at}));
  EXPECT_EQ(listed_names().front(), "Critic");

  EXPECT_EQ(test::error_of(create_advisor(db_.pool(), "Critic", "r", "d", 1, "p", 1)),
            common::AppError::database("UNIQUE constraint failed: advisors.name"));
  // Names that differ in case or by a trailing blank are different names. Finding nothing is a
  // successful query with an empty optional, not an error.
  for (const char* name : {"critic", "CRITIC", "Critic ", "nobody"}) {
    SCOPED_TRACE(name);
    const auto missing = get_advisor(db_.pool(), name);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
  }
}

TEST_F(AdvisorsTest, EachFieldUpdateChangesItsColumnOnlyAndRefreshesUpdatedAt) {
  // Each case pairs a database update with the same change to a record in memory, so the two can
  // be compared afterwards. The persona text with a quote and a comment sign must arrive
  // unchanged, which it does only if values are bound and not joined into the SQL.
  const struct {
    const char* name;
    std::function<QueryResult<void>(std::int64_t id)> update;
    std::function<void(AdvisorRecord&)> change;
  } cases[] = {
      {"role", [&](std::int64_t id) { return update_advisor_field(db_.pool(), AdvisorTextField::Role, "judge", id); },
       [](AdvisorRecord& a) { a.role = "judge"; }},
      {"description",
       [&](std::int64_t id) { return update_advisor_field(db_.pool(), AdvisorTextField::Description, "", id); },
       [](AdvisorRecord& a) { a.description = ""; }},
      {"persona",
       [&](std::int64_t id) { return update_advisor_field(db_.pool(), AdvisorTextField::Persona, "'; --", id); },
       [](AdvisorRecord& a) { a.persona = "'; --"; }},
      {"priority",
       [&](std::int64_t id) { return update_advisor_field(db_.pool(), AdvisorNumberField::Priority, -4, id); },
       [](AdvisorRecord& a) { a.priority = -4; }},
      {"timeout",
       [&](std::int64_t id) { return update_advisor_field(db_.pool(), AdvisorNumberField::TimeoutSeconds, 90, id); },
       [](AdvisorRecord& a) { a.timeout_seconds = 90; }},
      {"enabled off",
       [&](std::int64_t id) { return update_advisor_field(db_.pool(), AdvisorFlagField::Enabled, false, id); },
       [](AdvisorRecord& a) { a.enabled = 0; }},
      {"memory access on",
       [&](std::int64_t id) { return update_advisor_field(db_.pool(), AdvisorFlagField::MemoryAccess, true, id); },
       [](AdvisorRecord& a) { a.memory_access = 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Zero is far from the current time, so a refreshed timestamp stands out even when everything
    // happens within one second. It also shows whether the other advisor's timestamp was touched.
    db_.exec("UPDATE advisors SET updated_at = 0");
    // Read again in every round, because the changes of earlier cases stay in the row.
    const AdvisorRecord before = advisor("skeptic");
    const AdvisorRecord other = advisor("optimist");
    ASSERT_TRUE(c.update(before.id));
    AdvisorRecord expected = before;
    c.change(expected);
    const AdvisorRecord after = advisor("skeptic");
    EXPECT_NEAR(after.updated_at, db_.now(), 1);
    // The new time has just been checked against the clock, so it is copied over and the rest can
    // be compared as a whole.
    expected.updated_at = after.updated_at;
    EXPECT_EQ(after, expected);
    EXPECT_EQ(advisor("optimist"), other);
  }
  // Switched off, it is still listed and read.
  EXPECT_EQ(advisor("skeptic").enabled, 0);
  EXPECT_EQ(listed_names().size(), 5u);
}

TEST_F(AdvisorsTest, DeleteByIdAndUnknownIdsChangeNothing) {
  const auto id = advisor("historian").id;
  // With five seeded rows, an id 1000 higher belongs to none of them. Updating or deleting it
  // succeeds without changing a row, so callers cannot learn from the result that the id was
  // unknown.
  ASSERT_TRUE(update_advisor_field(db_.pool(), AdvisorTextField::Role, "x", id + 1000));
  ASSERT_TRUE(delete_advisor(db_.pool(), id + 1000));
  EXPECT_EQ(listed_names().size(), 5u);
  ASSERT_TRUE(delete_advisor(db_.pool(), id));
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"skeptic", "pragmatist", "optimist", "creative"}));
}

TEST_F(AdvisorsTest, EveryOperationReportsSqliteFailures) {
  // SQLite stores text that is not a number as text even in a numeric column. One such row fails
  // the whole list instead of being left out, and the index in the message counts from zero: id,
  // name, role, description, priority.
  db_.exec("UPDATE advisors SET priority = 'first' WHERE name = 'creative'");
  EXPECT_EQ(test::error_of(list_advisors(db_.pool())),
            common::AppError::database("Invalid column type Text at index: 4, name: priority"));

  db_.exec("DROP TABLE advisors");
  const auto& pool = db_.pool();
  // The operations return different types, so error_of reduces each to its optional error and one
  // loop can check them all. The arguments do not matter: SQLite rejects the statement while
  // preparing it, before a value is looked at.
  const std::vector<std::pair<const char*, std::function<std::optional<common::AppError>()>>> ops = {
      {"list", [&] { return test::error_of(list_advisors(pool)); }},
      {"get", [&] { return test::error_of(get_advisor(pool, "skeptic")); }},
      {"create", [&] { return test::error_of(create_advisor(pool, "n", "r", "d", 1, "p", 1)); }},
      {"update text", [&] { return test::error_of(update_advisor_field(pool, AdvisorTextField::Role, "r", 1)); }},
      {"update number", [&] { return test::error_of(update_advisor_field(pool, AdvisorNumberField::Priority, 1, 1)); }},
      {"update flag", [&] { return test::error_of(update_advisor_field(pool, AdvisorFlagField::Enabled, true, 1)); }},
      {"delete", [&] { return test::error_of(delete_advisor(pool, 1)); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    EXPECT_EQ(op(), common::AppError::database("no such table: advisors"));
  }
}

}  // namespace
}  // namespace vexo::db::queries
