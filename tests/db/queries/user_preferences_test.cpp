/*
 * Checks how a user's preference row is created, read and changed one column at a time. Creating
 * and changing work on a borrowed connection, while reading takes the pool and no user id. A
 * preference row needs its user to exist, so the tests add users first. Where a change must be
 * shown to touch nothing else, a second user with the default values serves as the reference.
 */
#include "db/queries/user_preferences.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "support/migrated_db.hpp"

namespace vexo::db::queries {
namespace {

using test::MigratedDb;

// The email is built from the id, so users with different ids also get different emails.
void up_add_user(const MigratedDb& db, std::string_view id) {
  db.exec("INSERT INTO users (id, email, password_hash) VALUES (?1, ?2, 'x')", id, std::string(id) + "@example.test");
}

// Borrows a connection for this one call. Failing to get one is returned as an error of the same
// type as a failed query, so callers check a single result.
QueryResult<void> up_ensure(const MigratedDb& db, std::string_view user_id) {
  auto conn = get_conn(db.pool());
  if (!conn) return std::unexpected(conn.error());
  return ensure_user_preferences(conn->get(), user_id);
}

TEST(UserPreferenceQueriesTest, EnsureCreatesTheDefaultsOnceAndKeepsLaterChanges) {
  MigratedDb db;
  EXPECT_EQ(get_user_preferences(db.pool()).value(), std::nullopt);
  up_add_user(db, "u1");
  ASSERT_TRUE(up_ensure(db, "u1"));

  auto prefs = get_user_preferences(db.pool()).value();
  ASSERT_TRUE(prefs);
  // The stamp is taken from the row itself so that the equality covers the other fields; the next
  // check compares it with the clock.
  const UserPreferencesRow defaults{"u1", 1, 0, "UTC", "en", "system", prefs->updated_at, 1};
  EXPECT_EQ(*prefs, defaults);
  EXPECT_NEAR(prefs->updated_at, db.now(), 2);

  auto conn = get_conn(db.pool());
  ASSERT_TRUE(conn);
  // Moves the theme away from its default "system", so a second ensure that rewrote the row would
  // be noticed.
  ASSERT_TRUE(set_user_preference(conn->get(), TextPreference::Theme, "dark", "u1"));
  ASSERT_TRUE(ensure_user_preferences(conn->get(), "u1"));
  EXPECT_EQ(db.text("SELECT theme FROM user_preferences WHERE user_id = 'u1'"), "dark");
  EXPECT_EQ(db.int64("SELECT COUNT(*) FROM user_preferences"), 1);
}

TEST(UserPreferenceQueriesTest, EnsureForAnUnknownUserIsAForeignKeyError) {
  MigratedDb db;
  // By default SQLite enforces foreign keys only on connections that switch it on, so this also
  // shows that the pool's connections do.
  const auto error = test::error_of(up_ensure(db, "ghost"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "database error: FOREIGN KEY constraint failed");
}

TEST(UserPreferenceQueriesTest, EachSetterChangesItsColumnAndTheStampOnly) {
  struct Case {
    const char* column;
    std::function<QueryResult<void>(Connection&)> set;
    const char* want;
  };
  // Each new value differs from the default, for example "dark" instead of "system" or 0 instead
  // of 1, so a setter that does nothing fails. Switches are set as integers but compared as text,
  // hence "0".
  const Case cases[] = {
      {"theme", [](Connection& c) { return set_user_preference(c, TextPreference::Theme, "dark", "u1"); }, "dark"},
      {"language", [](Connection& c) { return set_user_preference(c, TextPreference::Language, "de", "u1"); }, "de"},
      {"timezone", [](Connection& c) { return set_user_preference(c, TextPreference::Timezone, "Europe/Paris", "u1"); },
       "Europe/Paris"},
      {"email_notifications",
       [](Connection& c) { return set_user_preference(c, SwitchPreference::EmailNotifications, 0, "u1"); }, "0"},
      {"inapp_notifications",
       [](Connection& c) { return set_user_preference(c, SwitchPreference::InappNotifications, 0, "u1"); }, "0"},
  };
  // marketing_emails has no case above; it is listed to show that the setters leave it alone.
  const char* columns[] = {"email_notifications", "marketing_emails", "timezone", "language", "theme",
                           "inapp_notifications"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    // A new database for each case keeps one setter's change from showing up in the next.
    MigratedDb db;
    up_add_user(db, "u1");
    up_add_user(db, "u2");
    ASSERT_TRUE(up_ensure(db, "u1"));
    ASSERT_TRUE(up_ensure(db, "u2"));
    // Both users start with a stamp of 0: the one for u1 must move to now, the one for u2 must
    // stay.
    db.exec("UPDATE user_preferences SET updated_at = 0");
    {
      auto conn = get_conn(db.pool());
      ASSERT_TRUE(conn);
      ASSERT_TRUE(c.set(conn->get()));
    }
    for (const char* column : columns) {
      // A column name can't be bound as a parameter, so it is put into the statement's text.
      const auto value = db.text(std::string("SELECT ") + column + " FROM user_preferences WHERE user_id = 'u1'");
      const auto other = db.text(std::string("SELECT ") + column + " FROM user_preferences WHERE user_id = 'u2'");
      if (std::string_view(column) == c.column) {
        EXPECT_EQ(value, c.want);
      } else {
        // u2 still has the defaults, so an equal value means that the column of u1 was not changed
        // either.
        EXPECT_EQ(value, other) << column << " changed";
      }
    }
    // A missing stamp becomes 0, which is far from now and therefore fails the check.
    EXPECT_NEAR(db.int64("SELECT updated_at FROM user_preferences WHERE user_id = 'u1'").value_or(0), db.now(), 2);
    EXPECT_EQ(db.int64("SELECT updated_at FROM user_preferences WHERE user_id = 'u2'"), 0);
  }
}

TEST(UserPreferenceQueriesTest, TheFirstRowIsReadWhateverItsUserAndBadRowsFail) {
  MigratedDb db;
  up_add_user(db, "u1");
  ASSERT_TRUE(up_ensure(db, "u1"));
  EXPECT_EQ(get_user_preferences(db.pool()).value()->user_id, "u1");

  // The update succeeds because SQLite stores the text as it is; the error comes from the strict
  // read.
  db.exec("UPDATE user_preferences SET email_notifications = 'on'");
  const auto error = test::error_of(get_user_preferences(db.pool()));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "database error: Invalid column type Text at index: 1, name: email_notifications");

  db.exec("DROP TABLE user_preferences");
  const auto gone = test::error_of(get_user_preferences(db.pool()));
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->message(), "database error: no such table: user_preferences");
}

}  // namespace
}  // namespace vexo::db::queries
