/*
 * Exercises the auth_profiles queries: creating, reading, listing, switching, updating and
 * deleting profiles, and picking the usable ones for a provider in ranked order. Where a test
 * needs columns that the queries do not write, insert_profile_row puts the row in with SQL, and
 * profile_ids reduces a result to its ids so that order and filtering are checked in one
 * comparison. The table of ranking cases drives a single test that empties auth_profiles between
 * cases. Cooldowns are relative to the database clock, so the boundary test has to cope with a
 * second passing midway.
 */
#include "db/queries/provider_profiles.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/migrated_db.hpp"

namespace vexo::db::queries {
namespace {

// Keeps the order of the input, since the callers compare rank as well as membership.
std::vector<std::string> profile_ids(const std::vector<AuthProfile>& profiles) {
  std::vector<std::string> ids;
  for (const auto& p : profiles) ids.push_back(p.id);
  return ids;
}

// A profile row written directly, so the ranking columns no statement of this layer writes can be set.
struct ProfileRow {
  // Also stored as the profile's name, so it has to be unique within a test.
  const char* id;
  const char* provider;
  // Empty means NULL in the column, which the ranking treats like an unknown kind.
  std::optional<const char*> auth_type;
  std::optional<std::int64_t> priority;
  std::optional<std::int64_t> last_used_at;
  std::optional<std::int64_t> error_count;
  // The last two fields have defaults, so a row list can stop after the error count for an active
  // profile without a cooldown.
  std::int64_t is_active = 1;
  std::optional<std::int64_t> cooldown_offset = std::nullopt;  // seconds from now
};

void insert_profile_row(const test::MigratedDb& db, const ProfileRow& r) {
  // The cooldown is computed by the database when the row is inserted: 3600 ends in an hour, -1
  // ended a second ago, and an empty offset makes the sum NULL, meaning no cooldown. Both
  // timestamps start at 0, so a later refresh is easy to see.
  db.exec(
      "INSERT INTO auth_profiles (id, name, provider, api_key, auth_type, priority, last_used_at, error_count, "
      "is_active, cooldown_until, created_at, updated_at) "
      "VALUES (?1, ?1, ?2, 'k', ?3, ?4, ?5, ?6, ?7, unixepoch() + ?8, 0, 0)",
      r.id, r.provider, r.auth_type, r.priority, r.last_used_at, r.error_count, r.is_active, r.cooldown_offset);
}

TEST(ProviderProfilesTest, CreateStoresTheArgumentsActiveWithDefaultsAndReadsBack) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  // Quotes, SQL text and a three-byte UTF-8 character must come back byte for byte, which holds
  // only if the key is bound as a value and not pasted into the statement.
  const std::string key = "sk-'; DROP TABLE auth_profiles; --\xE2\x82\xAC";
  const auto created = create_auth_profile(db.pool(), "p1", "Main", "anthropic", key, "model-x", std::nullopt, 5,
                                           std::nullopt, R"({"a":1})");
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->api_key, key);
  EXPECT_EQ(created->model, "model-x");
  EXPECT_EQ(created->base_url, std::nullopt);
  EXPECT_EQ(created->priority, 5);
  EXPECT_EQ(created->is_active, 1);
  EXPECT_EQ(created->cooldown_until, std::nullopt);
  EXPECT_EQ(created->last_used_at, std::nullopt);
  EXPECT_EQ(created->usage_count, 0);
  EXPECT_EQ(created->error_count, 0);
  EXPECT_EQ(created->metadata, R"({"a":1})");
  EXPECT_EQ(created->auth_type, std::nullopt);  // not the column default "api_key"
  EXPECT_NEAR(created->created_at, db.now(), 1);
  // Creation stamps both times with the same value.
  EXPECT_EQ(created->updated_at, created->created_at);

  const auto got = get_auth_profile(db.pool(), "p1");
  ASSERT_TRUE(got) << got.error().message();
  // The profile returned by create must equal the stored one in full, so callers need not read it
  // again.
  EXPECT_EQ(*got, created.value());

  // An unknown id is a success with an empty optional, so the result and the optional inside it
  // are checked separately.
  const auto missing = get_auth_profile(db.pool(), "nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  // Only the id repeats; name, provider and key differ. The clash is on the id alone and must fail
  // rather than overwrite.
  const auto duplicate = create_auth_profile(db.pool(), "p1", "Again", "openai", "k", std::nullopt, std::nullopt, 0,
                                             "token", std::nullopt);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), common::AppError::database("UNIQUE constraint failed: auth_profiles.id"));
}

// One ranking scenario: the rows to insert, the provider asked for, and the ids expected back,
// best first.
struct RankingCase {
  const char* name;
  std::vector<ProfileRow> rows;
  const char* provider;
  std::vector<std::string> expected;
};

// The order is decided by kind, then priority, then last use, then error count. The cases that
// test a later key hold the earlier ones equal, so only the named key can decide: in the error
// case all three rows are tokens with priority 5, last used at 1. In the kinds case the token with
// priority 0 still beats the NULL kind with priority 9, and the three remaining kinds form one
// group sorted 9, 8, 7. Provider names match by exact case, so \"P\" is not \"p\".
const RankingCase kRankingCases[] = {
    {"oauth outranks a higher-priority api key",
     {{"key", "anthropic", "api_key", 10, {}, 0}, {"oauth", "anthropic", "oauth", 0, {}, 0}},
     "anthropic",
     {"oauth", "key"}},
    {"kinds: oauth, token, then everything else including NULL",
     {{"null", "p", std::nullopt, 9, {}, 0},
      {"other", "p", "weird", 8, {}, 0},
      {"token", "p", "token", 0, {}, 0},
      {"key", "p", "api_key", 7, {}, 0},
      {"oauth", "p", "oauth", 0, {}, 0}},
     "p",
     {"oauth", "token", "null", "other", "key"}},
    {"priority descending within a kind, NULL priority last",
     {{"t3", "p", "token", 3, {}, 0}, {"tnull", "p", "token", std::nullopt, {}, 0}, {"t5", "p", "token", 5, {}, 0}},
     "p",
     {"t5", "t3", "tnull"}},
    {"never used first, then least recently used",
     {{"late", "p", "token", 5, 200, 0},
      {"never", "p", "token", 5, std::nullopt, 0},
      {"early", "p", "token", 5, 100, 0}},
     "p",
     {"never", "early", "late"}},
    {"fewest errors last key, NULL first",
     {{"e2", "p", "token", 5, 1, 2}, {"e1", "p", "token", 5, 1, 1}, {"enull", "p", "token", 5, 1, std::nullopt}},
     "p",
     {"enull", "e1", "e2"}},
    {"switched off, cooling down and other providers are left out",
     {{"off", "p", "token", 5, {}, 0, 0},
      {"cooling", "p", "token", 5, {}, 0, 1, 3600},
      {"cooled", "p", "token", 5, {}, 0, 1, -1},
      {"other", "q", "token", 5, {}, 0},
      {"upper", "P", "token", 5, {}, 0}},
     "p",
     {"cooled"}},
    {"no usable profile", {{"off", "p", "oauth", 5, {}, 0, 0}}, "p", {}},
};

TEST(ProviderProfilesTest, ActiveProfilesAreFilteredAndRankedBestFirst) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  for (const auto& c : kRankingCases) {
    SCOPED_TRACE(c.name);
    // The cases reuse ids such as \"off\" and \"token\", which must be unique in the table, and
    // leftover rows would also enter the next ranking.
    db.exec("DELETE FROM auth_profiles");
    for (const auto& row : c.rows) insert_profile_row(db, row);
    const auto got = active_auth_profiles(db.pool(), c.provider);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(profile_ids(*got), c.expected);
  }
}

// Together with the \"cooled\" ranking case this fixes the boundary: a cooldown that ended a
// second ago frees the profile, one equal to the current second does not.
TEST(ProviderProfilesTest, ACooldownEndingThisVerySecondStillExcludes) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  insert_profile_row(db, {"now", "p", "token", 1, {}, 0});
  // Retried when the clock ticks over between writing and reading, which would make the case meaningless.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Read from the database clock, the same one that the final check of the attempt uses.
    const auto before = db.int64("SELECT unixepoch()");
    db.exec("UPDATE auth_profiles SET cooldown_until = ?1", before);
    const auto got = active_auth_profiles(db.pool(), "p");
    // Must come before the assertions: if the second has changed, the cooldown may already lie in
    // the past and the profile would rightly be returned.
    if (db.int64("SELECT unixepoch()") != before) continue;
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(got->empty());
    // One attempt within a single second is enough. Five spoiled attempts end in a failure, so the
    // test cannot pass without having checked anything.
    return;
  }
  FAIL() << "the clock never stood still long enough";
}

TEST(ProviderProfilesTest, ListOrdersByProviderBytewiseThenPriorityAndKeepsSwitchedOffProfiles) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  for (const auto& row : std::vector<ProfileRow>{{"o1", "openai", "api_key", 1, {}, 0},
                                                 {"a1", "anthropic", "api_key", 1, {}, 0},
                                                 {"O9", "OpenAI", "api_key", 9, {}, 0},
                                                 {"o5", "openai", "api_key", 5, {}, 0, 0},
                                                 {"a7", "anthropic", "oauth", 7, {}, 0}}) {
    insert_profile_row(db, row);
  }
  const auto got = list_auth_profiles(db.pool());
  ASSERT_TRUE(got) << got.error().message();
  // Bytewise, the capital O of \"OpenAI\" sorts before the a of \"anthropic\", and \"openai\"
  // comes last as a provider of its own. Within a provider the higher priority leads: a7 before
  // a1, and o5 before o1 although o5 is switched off.
  EXPECT_EQ(profile_ids(*got), (std::vector<std::string>{"O9", "a7", "a1", "o5", "o1"}));
}

TEST(ProviderProfilesTest, SwitchingOffHidesFromActiveOnlyAndRefreshesUpdatedAt) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  insert_profile_row(db, {"p1", "openai", "api_key", 1, {}, 0});
  ASSERT_TRUE(set_auth_profile_active(db.pool(), "p1", 0));
  // The row was inserted with updated_at 0, so a time near now can only come from the switch.
  EXPECT_NEAR(*db.int64("SELECT updated_at FROM auth_profiles"), db.now(), 1);
  EXPECT_TRUE(active_auth_profiles(db.pool(), "openai")->empty());
  EXPECT_EQ(list_auth_profiles(db.pool())->size(), 1u);
  EXPECT_EQ(get_auth_profile(db.pool(), "p1")->value().is_active, 0);
  ASSERT_TRUE(set_auth_profile_active(db.pool(), "p1", 1));
  // Switching on again makes the profile selectable with no other repair.
  EXPECT_EQ(profile_ids(*active_auth_profiles(db.pool(), "openai")), std::vector<std::string>{"p1"});
}

TEST(ProviderProfilesTest, UpdateReplacesTheSevenColumnsAndLeavesTheRestAlone) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  ASSERT_TRUE(create_auth_profile(db.pool(), "p1", "Old", "openai", "old-key", "m1", "http://x", 3, "token", "{}"));
  // Gives the columns that the update must leave alone distinct values, so a reset or a mix-up
  // between two of them shows in the full comparison. updated_at gets 10 to prove that it is
  // refreshed.
  db.exec(
      "UPDATE auth_profiles SET is_active = 0, cooldown_until = 5, last_used_at = 6, usage_count = 7, "
      "error_count = 8, created_at = 9, updated_at = 10");
  // The empty arguments overwrite: model, base URL, auth type and metadata had values and must end
  // up NULL. Provider is not a parameter, so it stays \"openai\".
  ASSERT_TRUE(update_auth_profile(db.pool(), "p1", "New", "new-key", std::nullopt, std::nullopt, 4, std::nullopt,
                                  std::nullopt));
  const auto got = get_auth_profile(db.pool(), "p1");
  // Covers a failed query and a missing row before the double dereference below.
  ASSERT_TRUE(got && got->has_value());
  EXPECT_NEAR((*got)->updated_at, db.now(), 1);
  // Values in field order: after priority 4 come is_active 0, cooldown 5, last use 6, usage 7 and
  // errors 8, as planted above, and 9 is the untouched created_at.
  const AuthProfile expected{"p1", "New", "openai",     "new-key", std::nullopt,       std::nullopt, 4, 0, 5, 6,
                             7,    8,     std::nullopt, 9,         (*got)->updated_at, std::nullopt};
  EXPECT_EQ(**got, expected);
}

// Success from these writes does not tell a caller that a row was changed.
TEST(ProviderProfilesTest, WritesToAnUnknownIdSucceedAndChangeNothing) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  insert_profile_row(db, {"p1", "openai", "api_key", 1, {}, 0});
  EXPECT_TRUE(set_auth_profile_active(db.pool(), "nope", 0));
  EXPECT_TRUE(
      update_auth_profile(db.pool(), "nope", "n", "k", std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt));
  EXPECT_TRUE(delete_auth_profile(db.pool(), "nope"));
  // The helper stored the id as the name, so a count of 1 rules out a switch-off, a rename and a
  // deletion of p1 at once.
  EXPECT_EQ(db.int64("SELECT count(*) FROM auth_profiles WHERE is_active = 1 AND name = 'p1'"), 1);
  ASSERT_TRUE(delete_auth_profile(db.pool(), "p1"));
  EXPECT_EQ(db.int64("SELECT count(*) FROM auth_profiles"), 0);
}

TEST(ProviderProfilesTest, AnUnreadableRowFailsTheWholeList) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  insert_profile_row(db, {"good", "openai", "api_key", 9, {}, 0});
  // The text 'high' stays text in the priority column. Active state is left to the column default,
  // and the row still reaches the active query.
  db.exec(
      "INSERT INTO auth_profiles (id, name, provider, api_key, priority, created_at, updated_at) "
      "VALUES ('bad', 'bad', 'openai', 'k', 'high', 0, 0)");
  // Both queries run before the loop body starts. The readable \"good\" row does not rescue
  // either: an error replaces the list instead of a shortened result.
  for (const auto& got : {list_auth_profiles(db.pool()), active_auth_profiles(db.pool(), "openai")}) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), common::AppError::database("Invalid column type Text at index: 6, name: priority"));
  }
}

TEST(ProviderProfilesTest, EveryOperationReportsSqliteFailures) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  // One drop serves all the operations, since none of them creates the table again.
  db.exec("DROP TABLE auth_profiles");
  const auto& pool = db.pool();
  // The lambdas hold pool by reference and run only in the loop below, while db is still alive.
  // The bare braces stand for empty optionals.
  const std::vector<std::pair<const char*, std::function<std::optional<common::AppError>()>>> ops = {
      {"create", [&] { return test::error_of(create_auth_profile(pool, "i", "n", "p", "k", {}, {}, 0, {}, {})); }},
      {"get", [&] { return test::error_of(get_auth_profile(pool, "i")); }},
      {"list", [&] { return test::error_of(list_auth_profiles(pool)); }},
      {"active", [&] { return test::error_of(active_auth_profiles(pool, "p")); }},
      {"set active", [&] { return test::error_of(set_auth_profile_active(pool, "i", 1)); }},
      {"delete", [&] { return test::error_of(delete_auth_profile(pool, "i")); }},
      {"update", [&] { return test::error_of(update_auth_profile(pool, "i", "n", "k", {}, {}, 0, {}, {})); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    EXPECT_EQ(op(), common::AppError::database("no such table: auth_profiles"));
  }
}

}  // namespace
}  // namespace vexo::db::queries
