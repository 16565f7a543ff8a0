/*
 * Runs the entity_config queries, and the removal of cron jobs by name prefix, against a freshly
 * migrated SQLite database. Each test builds its own MigratedDb, calls the queries through its
 * pool and checks the result, often against the stored columns read with raw SQL. The migrations
 * leave one row, main/main, which serves both as a row to work on and as a bystander that must
 * stay as it was. Raw SQL also plants values that the upsert itself would refuse or never write.
 */
#include "db/queries/entity_config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/migrated_db.hpp"

namespace vexo::db::queries {
namespace {

using nlohmann::json;
using test::MigratedDb;

// Every override of a row as stored, NULL as "NULL", in column order.
std::vector<std::string> ec_overrides(const MigratedDb& db, std::string_view type, std::string_view id) {
  std::vector<std::string> out;
  for (const char* column :
       {"heartbeat_enabled", "heartbeat_interval_minutes", "heartbeat_content", "heartbeat_window_start",
        "heartbeat_window_end", "permissions", "resource_grants", "model_preference", "personality_snippet"}) {
    // A column name cannot be bound as a parameter, so it is spliced in from the fixed list above,
    // while type and id are bound. A stored text "NULL" would look the same as an SQL NULL here,
    // so no case uses that text.
    out.push_back(
        db.text(std::string("SELECT ") + column + " FROM entity_config WHERE entity_type = ?1 AND entity_id = ?2", type,
                id)
            .value_or("NULL"));
  }
  return out;
}

const std::vector<std::string> kEcAllNull(9, "NULL");

// Identity and timestamps are left out on purpose: the main row has those and still counts as
// having no overrides. For the text fields the test is for presence, so an empty string would
// count as an override.
bool ec_no_overrides(const EntityConfig& c) {
  return !c.heartbeat_enabled && !c.heartbeat_interval_minutes && !c.heartbeat_content && !c.heartbeat_window_start &&
         !c.heartbeat_window_end && !c.permissions && !c.resource_grants && !c.model_preference &&
         !c.personality_snippet;
}

// The outer result says whether the query ran and the inner optional whether a row matched, hence
// two asserts before the double dereference. The two absent pairs each share one half with the
// main row, so a lookup that ignored either the type or the id would find it.
TEST(EntityConfigQueriesTest, TheMainRowExistsAndUnknownPairsAreAbsent) {
  MigratedDb db;
  const auto main = get_entity_config(db.pool(), "main", "main");
  ASSERT_TRUE(main) << main.error().message();
  ASSERT_TRUE(*main);
  EXPECT_EQ((*main)->entity_type, "main");
  EXPECT_EQ((*main)->entity_id, "main");
  EXPECT_TRUE(ec_no_overrides(**main));
  EXPECT_EQ(get_entity_config(db.pool(), "role", "main").value(), std::nullopt);
  EXPECT_EQ(get_entity_config(db.pool(), "main", "other").value(), std::nullopt);
}

// Follows one upsert per kind of value. Booleans become 0 or 1, signed integers and strings go in
// as they are, objects become text and null becomes NULL; a number of the wrong form or an unknown
// key leaves the column alone. A body that is not an object succeeds and changes nothing.
TEST(EntityConfigQueriesTest, UpsertAppliesEachKeyByTheKindOfItsValue) {
  struct Case {
    const char* name;
    const char* body;
    std::vector<std::string> want;  // the nine overrides after the upsert, starting from a row of "seed" values
  };
  // Every case starts from heartbeat_enabled 7, interval 15 and text "old" in the seven text columns.
  const std::vector<std::string> seed = {"7", "15", "old", "old", "old", "old", "old", "old", "old"};
  // Builds the expected row by replacing single entries of the seed, counted from 0 in the column
  // order of ec_overrides: {{1, "30"}} changes heartbeat_interval_minutes and keeps the other
  // eight.
  auto with = [&](std::initializer_list<std::pair<int, std::string>> changes) {
    auto out = seed;
    for (const auto& [index, value] : changes) out[static_cast<std::size_t>(index)] = value;
    return out;
  };
  // Numbers are judged by how they parse, not by their value: 30.0 parses as a float and is
  // skipped although it equals 30. 9223372036854775807 is 2^63 - 1, the largest signed 64-bit
  // integer; one more still parses as an integer, but an unsigned one, and is skipped too. A map
  // given as an object is written out anew, with sorted keys and no spaces, so browser comes
  // before shell. A map given as a string keeps its own text, including the space after the colon.
  const Case cases[] = {
      {"false stores 0", R"({"heartbeatEnabled": false})", with({{0, "0"}})},
      {"true stores 1 and an integer itself", R"({"heartbeatEnabled": true, "heartbeatIntervalMinutes": 30})",
       with({{0, "1"}, {1, "30"}})},
      {"null clears", R"({"heartbeatEnabled": null, "modelPreference": null})", with({{0, "NULL"}, {7, "NULL"}})},
      {"fractional number leaves the column", R"({"heartbeatIntervalMinutes": 30.5})", seed},
      {"whole number written as a float leaves the column", R"({"heartbeatIntervalMinutes": 30.0})", seed},
      {"integer above the signed range leaves the column", R"({"heartbeatIntervalMinutes": 9223372036854775808})",
       seed},
      {"largest signed integer is stored", R"({"heartbeatIntervalMinutes": 9223372036854775807})",
       with({{1, "9223372036854775807"}})},
      {"negative integer is stored", R"({"heartbeatIntervalMinutes": -5})", with({{1, "-5"}})},
      {"strings are stored as text",
       R"({"heartbeatContent": "check mail", "heartbeatWindowStart": "08:00", "heartbeatWindowEnd": "18:30",
           "modelPreference": "acme/big", "personalitySnippet": "be brief"})",
       with({{2, "check mail"}, {3, "08:00"}, {4, "18:30"}, {7, "acme/big"}, {8, "be brief"}})},
      {"objects are stored as compact JSON",
       R"({"permissions": {"shell": true, "browser": false}, "resourceGrants": {"screen": "deny", "x": "allow"}})",
       with({{5, R"({"browser":false,"shell":true})"}, {6, R"({"screen":"deny","x":"allow"})"}})},
      {"a map may come as a string holding one", R"({"permissions": "{\"web\": false}"})",
       with({{5, R"({"web": false})"}})},
      {"column names are not keys", R"({"heartbeat_enabled": 0, "model_preference": "x"})", seed},
      {"keys are case-sensitive", R"({"HeartbeatEnabled": 0, "modelpreference": "x"})", seed},
      {"unknown keys are ignored", R"({"somethingElse": 1})", seed},
      {"an array body changes nothing", R"([{"heartbeatEnabled": 0}])", seed},
      {"a string body changes nothing", R"("heartbeatEnabled")", seed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MigratedDb db;
    // An empty object creates the row without applying any key, which gives the UPDATE below
    // something to fill.
    ASSERT_TRUE(upsert_entity_config(db.pool(), "role", "r1", json::object()));
    // The seed has to go in by raw SQL, because the upsert would refuse "old" as a map of
    // permissions or grants. The 7 differs from both values a boolean can store, so a write of
    // either one shows.
    db.exec(
        "UPDATE entity_config SET heartbeat_enabled = 7, heartbeat_interval_minutes = 15, heartbeat_content = 'old', "
        "heartbeat_window_start = 'old', heartbeat_window_end = 'old', permissions = 'old', resource_grants = 'old', "
        "model_preference = 'old', personality_snippet = 'old' WHERE entity_id = 'r1'");
    const auto stored = upsert_entity_config(db.pool(), "role", "r1", json::parse(c.body));
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(ec_overrides(db, "role", "r1"), c.want);
    // The upsert must return the row as it is after the change, so its result has to equal a
    // separate read.
    EXPECT_EQ(stored.value(), get_entity_config(db.pool(), "role", "r1").value().value());
    // The main row shares the table and must not pick up anything meant for role/r1.
    EXPECT_TRUE(ec_no_overrides(get_entity_config(db.pool(), "main", "main").value().value()));
  }
}

// Creating the row does not depend on a key being applied: an array and a bare null leave a new
// row behind just as an empty object does.
TEST(EntityConfigQueriesTest, UpsertCreatesAMissingRowWhateverTheBody) {
  for (const char* body : {"{}", "[1, 2]", "null", R"({"heartbeatEnabled": true})"}) {
    SCOPED_TRACE(body);
    MigratedDb db;
    const auto stored = upsert_entity_config(db.pool(), "channel", "c1", json::parse(body));
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(stored->entity_type, "channel");
    EXPECT_EQ(stored->entity_id, "c1");
    // The tolerance of 2 lets the clock move on between the write and the call of db.now().
    EXPECT_NEAR(stored->created_at, db.now(), 2);
    EXPECT_EQ(db.int64("SELECT COUNT(*) FROM entity_config WHERE entity_id = 'c1'"), 1);
  }
}

// A value of the wrong type refuses the whole body, whereas a number of the wrong form is only
// skipped: 30.5 for the interval leaves the column and succeeds, "30" is an error. The check runs
// over the entire body first, so no part of a refused one reaches the table.
TEST(EntityConfigQueriesTest, AValueThatWouldMakeAnIntegerColumnUnreadableIsRefusedBeforeAnyWrite) {
  struct Case {
    const char* body;
    const char* message;
  };
  // The message depends on the column: integer columns, the two maps and the text columns each
  // have their own wording. Maps are checked down to their values, so one bad entry, shell set to
  // "no", refuses the valid web entry with it. A map inside a string is parsed and held to the
  // same rule, which is why true fails for screen.
  const Case cases[] = {
      {R"({"heartbeatEnabled": "yes"})", "heartbeatEnabled must be a boolean, a whole number or null"},
      {R"({"heartbeatIntervalMinutes": "30"})", "heartbeatIntervalMinutes must be a boolean, a whole number or null"},
      {R"({"heartbeatIntervalMinutes": {"minutes": 30}})",
       "heartbeatIntervalMinutes must be a boolean, a whole number or null"},
      {R"({"heartbeatEnabled": [1]})", "heartbeatEnabled must be a boolean, a whole number or null"},
      // A valid key ahead of the bad one is not applied either.
      {R"({"heartbeatContent": "new", "heartbeatIntervalMinutes": "soon"})",
       "heartbeatIntervalMinutes must be a boolean, a whole number or null"},
      // Maps that resolution would drop whole, lifting every restriction they held.
      {R"({"permissions": {"web": false, "shell": "no"}})", "permissions must be an object of booleans or null"},
      {R"({"permissions": ["web"]})", "permissions must be an object of booleans or null"},
      {R"({"permissions": "not json"})", "permissions must be an object of booleans or null"},
      {R"({"resourceGrants": {"screen": "never"}})",
       "resourceGrants must be an object of \"allow\", \"deny\" or \"inherit\" or null"},
      {R"({"resourceGrants": "{\"screen\": true}"})",
       "resourceGrants must be an object of \"allow\", \"deny\" or \"inherit\" or null"},
      {R"({"modelPreference": 5})", "modelPreference must be a string or null"},
      {R"({"heartbeatWindowStart": {"h": 9}})", "heartbeatWindowStart must be a string or null"},
      {R"({"heartbeatContent": true})", "heartbeatContent must be a string or null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    MigratedDb db;
    // The text "old" and the zero timestamp are markers: a body applied in part would replace the
    // first and a stamp without a change would move the second. No WHERE is needed, as the main
    // row is the only one at this point.
    db.exec("UPDATE entity_config SET heartbeat_content = 'old', updated_at = 0");
    const auto refused = upsert_entity_config(db.pool(), "main", "main", json::parse(c.body));
    ASSERT_FALSE(refused);
    // The kind sets a bad request body apart from a database failure, so it is checked as well as
    // the wording.
    EXPECT_EQ(refused.error().kind(), common::AppError::Kind::Validation);
    EXPECT_EQ(refused.error().text(), c.message);
    EXPECT_EQ(db.text("SELECT heartbeat_content FROM entity_config"), "old");
    EXPECT_EQ(db.int64("SELECT updated_at FROM entity_config"), 0);
    // No new row for a refused body, and the existing one still reads.
    EXPECT_FALSE(upsert_entity_config(db.pool(), "role", "new", json::parse(c.body)));
    EXPECT_EQ(get_entity_config(db.pool(), "role", "new").value(), std::nullopt);
    EXPECT_TRUE(get_entity_config(db.pool(), "main", "main"));
  }
}

// What counts is whether a key was applied, not whether the stored value differs. Setting
// personalitySnippet to null on a row where it is already NULL stamps updated_at, while an unknown
// key or an interval of 1.5 does not.
TEST(EntityConfigQueriesTest, OnlyAppliedKeysStampUpdatedAt) {
  MigratedDb db;
  db.exec("UPDATE entity_config SET updated_at = 0");
  ASSERT_TRUE(upsert_entity_config(db.pool(), "main", "main", json::parse(R"({"unknown": 1, "x": null})")));
  EXPECT_EQ(db.int64("SELECT updated_at FROM entity_config"), 0);
  ASSERT_TRUE(upsert_entity_config(db.pool(), "main", "main", json::parse(R"({"heartbeatIntervalMinutes": 1.5})")));
  EXPECT_EQ(db.int64("SELECT updated_at FROM entity_config"), 0);
  const auto stored = upsert_entity_config(db.pool(), "main", "main", json::parse(R"({"personalitySnippet": null})"));
  ASSERT_TRUE(stored);
  EXPECT_NEAR(stored->updated_at, db.now(), 2);
}

// With a single connection in the pool, an upsert that asked for a second one while still holding
// the first, for its read-back say, would wait for itself until the timeout and fail.
TEST(EntityConfigQueriesTest, UpsertNeedsOnlyOneConnection) {
  db::PoolSettings settings;
  settings.max_size = 1;
  settings.connection_timeout = std::chrono::seconds(2);  // opening the pool must not time out on a loaded machine
  MigratedDb db(settings);
  const auto stored = upsert_entity_config(db.pool(), "role", "r1", json::parse(R"({"heartbeatEnabled": true})"));
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->heartbeat_enabled, 1);
}

TEST(EntityConfigQueriesTest, AnEntityTypeOutsideTheThreeCreatesNoRowAndFails) {
  MigratedDb db;
  // The insert skips the row the CHECK constraint refuses, so the read-back finds nothing.
  const auto error =
      test::error_of(upsert_entity_config(db.pool(), "team", "t1", json::parse(R"({"heartbeatEnabled": true})")));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "database error: entity_config row missing after upsert");
  // The one remaining row is the main one, so nothing was stored for team/t1.
  EXPECT_EQ(db.int64("SELECT COUNT(*) FROM entity_config"), 1);
}

// On means exactly 1. The value 2 is left out although it is not zero, and NULL is left out too,
// which also keeps the main row off the list.
TEST(EntityConfigQueriesTest, HeartbeatListHoldsExactlyTheSwitchedOnRows) {
  MigratedDb db;
  struct Row {
    const char* id;
    const char* enabled;
  };
  for (const Row& r : {Row{"on", "1"}, Row{"off", "0"}, Row{"inherit", "NULL"}, Row{"two", "2"}, Row{"also-on", "1"}}) {
    ASSERT_TRUE(upsert_entity_config(db.pool(), "role", r.id, json::object()));
    // The value is spliced in so that NULL arrives as the SQL keyword; bound as a parameter it
    // would be the text "NULL".
    db.exec(std::string("UPDATE entity_config SET heartbeat_enabled = ") + r.enabled + " WHERE entity_id = ?1", r.id);
  }
  const auto rows = list_heartbeat_entity_configs(db.pool());
  ASSERT_TRUE(rows) << rows.error().message();
  std::vector<std::string> ids;
  for (const auto& row : *rows) ids.push_back(row.entity_id);
  // Sorting keeps the test from depending on the order in which the rows are listed.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"also-on", "on"}));
}

TEST(EntityConfigQueriesTest, RowsAreMappedByColumnNameAndBadValuesFailTheRead) {
  MigratedDb db;
  {
    // The block ends the statements first and then the connection, in reverse order of
    // declaration, before the queries below go back to the pool.
    auto conn = get_conn(db.pool());
    ASSERT_TRUE(conn);
    // The columns come in reverse order, so a mapping by fixed position would pick up the wrong
    // ones.
    auto reordered = conn->get().prepare(
        "SELECT UPDATED_AT, Created_At, personality_snippet, model_preference, resource_grants, permissions, "
        "heartbeat_window_end, heartbeat_window_start, heartbeat_content, heartbeat_interval_minutes, "
        "heartbeat_enabled, entity_id, entity_type, ID FROM entity_config");
    ASSERT_TRUE(reordered);
    // The statement has to stand on a row before it can be mapped.
    ASSERT_EQ(reordered->step().value(), Step::Row);
    const auto mapped = entity_config_from_row(*reordered);
    ASSERT_TRUE(mapped) << mapped.error().message();
    EXPECT_EQ(mapped->entity_id, "main");

    // The two selected columns are found, so the error names entity_id, one of those left out.
    auto partial = conn->get().prepare("SELECT id, entity_type FROM entity_config");
    ASSERT_TRUE(partial);
    ASSERT_EQ(partial->step().value(), Step::Row);
    const auto missing = test::error_of(entity_config_from_row(*partial));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->message(), "database error: Invalid column name: entity_id");
  }

  // SQLite keeps text that is not a number as text even in an integer column, so "soon" can be
  // stored and only the typed read fails. Setting heartbeat_enabled to 1 puts the row on the
  // heartbeat list, so both reads meet the bad value.
  db.exec("UPDATE entity_config SET heartbeat_enabled = 1, heartbeat_interval_minutes = 'soon'");
  for (const auto& error : {test::error_of(get_entity_config(db.pool(), "main", "main")),
                            test::error_of(list_heartbeat_entity_configs(db.pool()))}) {
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(),
              "database error: Invalid column type Text at index: 4, name: heartbeat_interval_minutes");
  }
}

// The id r1 exists under two types, so a delete by id alone would take the channel row as well.
TEST(EntityConfigQueriesTest, DeleteRemovesOnlyThePair) {
  MigratedDb db;
  ASSERT_TRUE(upsert_entity_config(db.pool(), "role", "r1", json::object()));
  ASSERT_TRUE(upsert_entity_config(db.pool(), "channel", "r1", json::object()));
  ASSERT_TRUE(delete_entity_config(db.pool(), "role", "r1"));
  // Deleting a pair that does not exist is a success.
  ASSERT_TRUE(delete_entity_config(db.pool(), "role", "never"));
  EXPECT_EQ(get_entity_config(db.pool(), "role", "r1").value(), std::nullopt);
  EXPECT_TRUE(get_entity_config(db.pool(), "channel", "r1").value());
  EXPECT_TRUE(get_entity_config(db.pool(), "main", "main").value());
}

// The prefix is compared character by character from the start of the name, without wildcards, and
// a job takes its history rows with it.
TEST(EntityConfigQueriesTest, CronJobsGoByLiteralCaseSensitivePrefixWithTheirHistory) {
  struct Case {
    const char* prefix;
    std::vector<std::string> removed;
  };
  // The names are near misses of one another. Read as a LIKE pattern, role-a_b- would also take
  // role-axb-daily, and role-A- would also take role-a-daily. The name xrole-a-daily catches a
  // match that is not tied to the start, and role-ab-daily one that drops the closing dash.
  const std::vector<std::string> jobs = {"role-a-daily",   "role-a-weekly", "role-ab-daily", "role-a_b-daily",
                                         "role-axb-daily", "role-A-daily",  "role-%-daily",  "xrole-a-daily"};
  const Case cases[] = {
      {"role-a-", {"role-a-daily", "role-a-weekly"}},
      {"role-a_b-", {"role-a_b-daily"}},
      {"role-A-", {"role-A-daily"}},
      {"role-%-", {"role-%-daily"}},
      {"role-z-", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    MigratedDb db;
    for (const auto& name : jobs) {
      db.exec("INSERT INTO cron_jobs (name, schedule) VALUES (?1, '0 9 * * *')", name);
      db.exec("INSERT INTO cron_history (job_id) SELECT id FROM cron_jobs WHERE name = ?1", name);
    }
    const auto removed = delete_cron_jobs_like(db.pool(), c.prefix);
    ASSERT_TRUE(removed) << removed.error().message();
    // The count covers jobs only: role-a- reports 2, although two history rows go as well.
    EXPECT_EQ(*removed, c.removed.size());
    for (const auto& name : jobs) {
      const bool gone = std::find(c.removed.begin(), c.removed.end(), name) != c.removed.end();
      EXPECT_EQ(db.int64("SELECT COUNT(*) FROM cron_jobs WHERE name = ?1", name), gone ? 0 : 1) << name;
    }
    // Each job was given one history row, so as many must be left as there are jobs: for role-a-,
    // 8 - 2 = 6.
    EXPECT_EQ(db.int64("SELECT COUNT(*) FROM cron_history"), static_cast<std::int64_t>(jobs.size() - c.removed.size()));
  }
}

TEST(EntityConfigQueriesTest, EveryOperationReportsTheDatabaseErrorWhenItsTableIsGone) {
  struct Case {
    const char* table;
    // The operations return results of different types; error_of reduces each to an optional
    // error, so one table can hold them all.
    std::function<std::optional<common::AppError>(const DbPool&)> call;
  };
  const Case cases[] = {
      {"entity_config", [](const DbPool& p) { return test::error_of(get_entity_config(p, "main", "main")); }},
      {"entity_config", [](const DbPool& p) { return test::error_of(list_heartbeat_entity_configs(p)); }},
      {"entity_config",
       [](const DbPool& p) { return test::error_of(upsert_entity_config(p, "main", "main", json::object())); }},
      {"entity_config", [](const DbPool& p) { return test::error_of(delete_entity_config(p, "main", "main")); }},
      {"cron_jobs", [](const DbPool& p) { return test::error_of(delete_cron_jobs_like(p, "role-a-")); }},
  };
  for (const auto& c : cases) {
    // A dropped table cannot serve the next case, so each one gets a new database.
    MigratedDb db;
    db.exec(std::string("DROP TABLE ") + c.table);
    const auto error = c.call(db.pool());
    ASSERT_TRUE(error) << c.table;
    EXPECT_EQ(error->message(), std::string("database error: no such table: ") + c.table);
  }
}

}  // namespace
}  // namespace vexo::db::queries
