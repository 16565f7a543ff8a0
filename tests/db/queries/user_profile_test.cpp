/*
 * Checks the user profile queries, which read one profile and write it for a given user. The
 * writes create a missing row themselves, so none of them needs an earlier ensure, but the user
 * must exist. An update writes its present fields one after another, so a failure can leave the
 * earlier ones stored. The fixture adds the user "u1" and no profile, and the tests force stamps
 * to old values where a refresh or its absence has to show.
 */
#include "db/queries/user_profile.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/migrated_db.hpp"

namespace vexo::db::queries {
namespace {

// A database with the user "u1" whose profile the tests write.
class UserProfileTest : public ::testing::Test {
 protected:
  // The user is needed because profile writes for an unknown user break the foreign key. No
  // profile is added, so each test starts without one.
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    db_.exec("INSERT INTO users (id, email, password_hash) VALUES ('u1', 'a@x', 'h')");
  }

  // An error or an absent row is recorded as a failure and gives an empty profile, so the test
  // goes on to its comparisons instead of dereferencing nothing.
  UserProfile profile() {
    auto got = get_user_profile(db_.pool());
    EXPECT_TRUE(got && got->has_value()) << (got ? "absent" : got.error().message());
    return got && got->has_value() ? **got : UserProfile{};
  }

  test::MigratedDb db_;
};

TEST_F(UserProfileTest, EnsureCreatesAnEmptyProfileOnceAndNeverChangesIt) {
  const auto none = get_user_profile(db_.pool());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  ASSERT_TRUE(ensure_user_profile(db_.pool(), "u1"));
  const UserProfile created = profile();
  EXPECT_NEAR(created.created_at, db_.now(), 1);
  // Members not named here stay at their defaults, so the new row may hold nothing beyond the user
  // id, the flag, the permissions and the two stamps.
  UserProfile expected{.user_id = "u1", .onboarding_completed = 0, .tool_permissions = "{}"};
  expected.created_at = created.created_at;
  expected.updated_at = created.created_at;
  EXPECT_EQ(created, expected);

  // With a bio and a zero stamp in place, a second ensure that wrote anything to the row would
  // show in the checks below.
  db_.exec("UPDATE user_profiles SET bio = 'kept', updated_at = 0");
  ASSERT_TRUE(ensure_user_profile(db_.pool(), "u1"));
  EXPECT_EQ(profile().bio, "kept");
  EXPECT_EQ(profile().updated_at, 0);
  EXPECT_EQ(db_.int64("SELECT count(*) FROM user_profiles"), 1);
}

TEST_F(UserProfileTest, WritesForAnUnknownUserFailWithTheForeignKeyError) {
  // Each operation is wrapped to give just its optional error, so all of them can be compared with
  // the same expected one.
  const std::vector<std::pair<const char*, std::function<std::optional<common::AppError>()>>> ops = {
      {"ensure", [&] { return test::error_of(ensure_user_profile(db_.pool(), "ghost")); }},
      {"update", [&] { return test::error_of(update_user_profile(db_.pool(), "ghost", {.bio = "x"})); }},
      {"onboarding", [&] { return test::error_of(set_onboarding_completed(db_.pool(), "ghost", true)); }},
      {"permissions", [&] { return test::error_of(set_tool_permissions(db_.pool(), "ghost", "{}")); }},
      {"terms", [&] { return test::error_of(accept_terms(db_.pool(), "ghost")); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    EXPECT_EQ(op(), common::AppError::database("FOREIGN KEY constraint failed"));
  }
  // The failed writes leave no row behind.
  EXPECT_EQ(db_.int64("SELECT count(*) FROM user_profiles"), 0);
}

TEST_F(UserProfileTest, UpdateCreatesTheRowAndWritesOnlyThePresentFields) {
  // location is present but empty and must be stored as empty text. Fields not named, such as bio,
  // must stay absent.
  UserProfileUpdate update{.display_name = "Ada", .location = "", .interests = R"(["math"])", .context = "night owl"};
  ASSERT_TRUE(update_user_profile(db_.pool(), "u1", update));
  UserProfile got = profile();
  EXPECT_NEAR(got.created_at, db_.now(), 1);
  EXPECT_NEAR(got.updated_at, db_.now(), 1);
  UserProfile expected{.user_id = "u1",
                       .display_name = "Ada",
                       .location = "",
                       .interests = R"(["math"])",
                       .context = "night owl",
                       .onboarding_completed = 0,
                       .created_at = got.created_at,
                       .updated_at = got.updated_at,
                       .tool_permissions = "{}"};
  EXPECT_EQ(got, expected);

  // Every field present, over the earlier values.
  db_.exec("UPDATE user_profiles SET updated_at = 0");
  // These values are matched by position, so they depend on the member order of UserProfileUpdate.
  // display_name goes from "Ada" to "B" and location from empty text to "here".
  ASSERT_TRUE(update_user_profile(db_.pool(), "u1", {"B", "bio", "here", "UTC", "dev", "[]", "casual", "g", "c"}));
  got = profile();
  EXPECT_NEAR(got.updated_at, db_.now(), 1);
  // After the user id and the nine updated values, the onboarding flag and the permissions still
  // hold what the row was created with.
  expected = {"u1", "B", "bio", "here",       "UTC",          "dev",          "[]", "casual",
              "g",  "c", 0,     std::nullopt, got.created_at, got.updated_at, "{}", std::nullopt};
  EXPECT_EQ(got, expected);

  // Nothing present: only the row is ensured, updated_at stays.
  db_.exec("UPDATE user_profiles SET updated_at = 0");
  ASSERT_TRUE(update_user_profile(db_.pool(), "u1", {}));
  // An empty update of the agent profile would refresh the stamp; here it stays 0.
  expected.updated_at = 0;
  EXPECT_EQ(profile(), expected);
}

TEST_F(UserProfileTest, AFailingFieldStopsTheUpdateAfterTheEarlierFieldsAndIsReported) {
  // The trigger aborts only updates of goals, which makes one field fail while the others can
  // still be written.
  db_.exec(
      "CREATE TRIGGER refuse_goals BEFORE UPDATE OF goals ON user_profiles "
      "BEGIN SELECT RAISE(ABORT, 'goals refused'); END");
  const auto done = update_user_profile(db_.pool(), "u1", {.display_name = "Ada", .goals = "g", .context = "c"});
  EXPECT_EQ(test::error_of(done), common::AppError::database("goals refused"));
  const UserProfile got = profile();
  // display_name was written before goals failed and is not rolled back, while context comes after
  // goals and is not reached. A caller that gets an error can't assume that the row is unchanged.
  EXPECT_EQ(got.display_name, "Ada");
  EXPECT_EQ(got.goals, std::nullopt);
  EXPECT_EQ(got.context, std::nullopt);
}

TEST_F(UserProfileTest, OnboardingPermissionsAndTermsEachCreateTheRowAndStampIt) {
  const struct {
    const char* name;
    std::function<QueryResult<void>()> op;
    const char* column;
    std::optional<std::string> stored;  // as text; nothing: stamped now
  } cases[] = {
      {"onboarding on", [&] { return set_onboarding_completed(db_.pool(), "u1", true); }, "onboarding_completed", "1"},
      {"onboarding off", [&] { return set_onboarding_completed(db_.pool(), "u1", false); }, "onboarding_completed",
       "0"},
      {"permissions", [&] { return set_tool_permissions(db_.pool(), "u1", R"({"bash": "ask" })"); }, "tool_permissions",
       R"({"bash": "ask" })"},
      {"terms", [&] { return accept_terms(db_.pool(), "u1"); }, "terms_accepted_at", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a row, the first call has to create one; the second call below then meets an
    // existing row.
    db_.exec("DELETE FROM user_profiles");
    ASSERT_TRUE(c.op());
    EXPECT_NEAR(profile().created_at, db_.now(), 1);
    // Again on an existing row whose stamps are old.
    db_.exec("UPDATE user_profiles SET updated_at = 0, terms_accepted_at = 5, created_at = 7");
    ASSERT_TRUE(c.op());
    const UserProfile got = profile();
    EXPECT_EQ(got.created_at, 7);
    EXPECT_NEAR(got.updated_at, db_.now(), 1);
    // The cast lets integer and text columns be compared in one way, so a flag set to true reads
    // as "1". The permissions must come back with their odd spacing, which shows that the text is
    // stored as given and not reformatted.
    const auto stored = db_.text(std::string("SELECT CAST(") + c.column + " AS TEXT) FROM user_profiles");
    if (c.stored) {
      EXPECT_EQ(stored, c.stored);
    } else {
      // Accepting again moves the stamp from 5 to now. A missing value becomes 0 and fails.
      EXPECT_NEAR(std::stoll(stored.value_or("0")), db_.now(), 1);
    }
  }
}

TEST_F(UserProfileTest, EveryOperationReportsSqliteFailures) {
  ASSERT_TRUE(ensure_user_profile(db_.pool(), "u1"));
  // A blob is refused where text is expected. The 14 in the message counts the columns from zero.
  db_.exec("UPDATE user_profiles SET tool_permissions = x'7b7d'");
  EXPECT_EQ(test::error_of(get_user_profile(db_.pool())),
            common::AppError::database("Invalid column type Blob at index: 14, name: tool_permissions"));

  db_.exec("DROP TABLE user_profiles");
  const auto& pool = db_.pool();
  // The update with nothing present fails as well, because it still has to ensure the row.
  const std::vector<std::pair<const char*, std::function<std::optional<common::AppError>()>>> ops = {
      {"get", [&] { return test::error_of(get_user_profile(pool)); }},
      {"ensure", [&] { return test::error_of(ensure_user_profile(pool, "u1")); }},
      {"update", [&] { return test::error_of(update_user_profile(pool, "u1", {})); }},
      {"onboarding", [&] { return test::error_of(set_onboarding_completed(pool, "u1", true)); }},
      {"permissions", [&] { return test::error_of(set_tool_permissions(pool, "u1", "{}")); }},
      {"terms", [&] { return test::error_of(accept_terms(pool, "u1")); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    EXPECT_EQ(op(), common::AppError::database("no such table: user_profiles"));
  }
}

}  // namespace
}  // namespace vexo::db::queries
