/*
 * Runs the user, password, refresh-token and local-account queries against a freshly migrated
 * database and checks both the values they return and the rows they leave behind. Each test seeds
 * rows through raw SQL, calls the query under test on the pool, then reads back through another
 * query or a scalar SELECT. Lookups have two layers: the outer result carries a database error,
 * the inner optional says whether a row was found. The last test drops the tables to see how each
 * query reports a failing statement.
 */
#include "db/queries/users.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/migrated_db.hpp"

namespace vexo::db::queries {
namespace {

// GoogleTest builds a new fixture object for each test, so every test starts with its own database
// and the rows of one cannot reach another.
class UsersTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp skips the test body, so no query runs on a database that did not open
  // or migrate.
  void SetUp() override { ASSERT_TRUE(db_.ok()); }
  test::MigratedDb db_;
};

TEST_F(UsersTest, LooksUpByIdAndByEmailFoldingOnlyAsciiCase) {
  ASSERT_EQ(db_.batch("INSERT INTO users (id, email, password_hash, name, avatar_url, email_verified, "
                      "password_reset_token, password_reset_expires, created_at, updated_at) VALUES "
                      "('u1', 'Alice@Example.com', 'h', 'Alice', 'pic.png', 1, 'reset', 99, 10, 20), "
                      "('u2', 'ÉVE@example.com', 'h2', 'Eve', NULL, 0, NULL, NULL, 30, 40)"),
            "");
  // The fields are positional: the two nullopt values are the email verification pair and "reset",
  // 99 is the password reset pair. The INSERT names no role, so "user" comes from the column
  // default.
  const User alice{
      "u1", "Alice@Example.com", "h", "Alice", "pic.png", 1, std::nullopt, std::nullopt, "reset", 99, 10, 20, "user"};
  EXPECT_EQ(get_user_by_id(db_.pool(), "u1")->value(), alice);

  struct Case {
    std::string email;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"alice@example.com", "u1"},       {"ALICE@EXAMPLE.COM", "u1"},       {"ÉVE@example.com", "u2"},
      {"Éve@EXAMPLE.com", "u2"},         {"éve@example.com", std::nullopt},  // LOWER folds ASCII only
      {"bob@example.com", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto user = get_user_by_email(db_.pool(), c.email);
    ASSERT_TRUE(user) << user.error().message();
    // Reduces the found user to its id, so one comparison covers both the hit and the miss.
    EXPECT_EQ(user->has_value() ? std::optional<std::string>((*user)->id) : std::nullopt, c.found) << c.email;
  }
  EXPECT_FALSE(get_user_by_id(db_.pool(), "nobody")->has_value());
}

TEST_F(UsersTest, UpdatePasswordClearsTheResetTokenAndStampsTheRow) {
  ASSERT_EQ(db_.batch("INSERT INTO users (id, email, password_hash, password_reset_token, password_reset_expires, "
                      "created_at, updated_at) VALUES ('u1', 'a@b.c', 'old', 'tok', 123, 1, 1)"),
            "");
  ASSERT_TRUE(update_password(db_.pool(), "u1", "new"));
  ASSERT_TRUE(update_password(db_.pool(), "nobody", "x"));  // no row: no effect, no error
  const auto user = get_user_by_id(db_.pool(), "u1")->value();
  EXPECT_EQ(user.password_hash, "new");
  EXPECT_EQ(user.password_reset_token, std::nullopt);
  EXPECT_EQ(user.password_reset_expires, std::nullopt);
  // The row was seeded with updated_at 1, so a value near the current time proves the stamp. Two
  // seconds allow for the clock moving on between the statements.
  EXPECT_NEAR(static_cast<double>(user.updated_at), std::stod(db_.value("SELECT unixepoch()")), 2.0);
}

TEST_F(UsersTest, RefreshTokensNeedAUserAndAUniqueDigest) {
  // No count can be -1, so the fallback turns a query error into a plain mismatch.
  EXPECT_EQ(count_users(db_.pool()).value_or(-1), 0);
  ASSERT_EQ(db_.batch("INSERT INTO users (id, email, password_hash) VALUES ('u1', 'a@b.c', 'h')"), "");
  EXPECT_EQ(count_users(db_.pool()).value_or(-1), 1);

  ASSERT_TRUE(insert_refresh_token(db_.pool(), "r1", "u1", "digest", 1000));
  EXPECT_EQ(db_.value("SELECT user_id || ' ' || expires_at || ' ' || (created_at > 0) FROM refresh_tokens "
                      "WHERE token_hash = 'digest'"),
            "u1 1000 1");
  // The id r2 is new, so the digest is the sole value that can clash.
  const auto duplicate = insert_refresh_token(db_.pool(), "r2", "u1", "digest", 1000);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().message(), "database error: UNIQUE constraint failed: refresh_tokens.token_hash");
  // Here the id and digest are both new, which leaves the unknown user as the reason for refusal.
  const auto orphan = insert_refresh_token(db_.pool(), "r3", "ghost", "other", 1000);
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().message(), "database error: FOREIGN KEY constraint failed");
}

TEST_F(UsersTest, LocalUserIsCreatedOnceAsAnAdminWithoutPassword) {
  const auto first = ensure_local_user(db_.pool());
  ASSERT_TRUE(first) << first.error().message();
  // A textual UUID has 36 characters; index 14, after 8 digits, a dash, 4 digits and a dash, holds
  // the version digit, 4 for a random one.
  EXPECT_EQ(first->size(), 36u);
  EXPECT_EQ((*first)[14], '4');
  EXPECT_EQ(ensure_local_user(db_.pool()).value_or(""), *first);
  EXPECT_EQ(count_users(db_.pool()).value_or(-1), 1);

  const auto user = get_user_by_id(db_.pool(), *first)->value();
  EXPECT_EQ(user.role, "admin");
  EXPECT_EQ(user.name, "Local User");
  EXPECT_EQ(user.password_hash, "");
  EXPECT_EQ(user.email, kLocalUserEmail);
  EXPECT_EQ(user.created_at, user.updated_at);
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM user_preferences"), "0");
}

TEST_F(UsersTest, LocalUserReturnsAnExistingAccount) {
  ASSERT_EQ(db_.batch("INSERT INTO users (id, email, password_hash) VALUES ('u1', 'a@b.c', 'h')"), "");
  // Any account already present is enough: its id comes back and no second row is added.
  EXPECT_EQ(ensure_local_user(db_.pool()).value_or(""), "u1");
  EXPECT_EQ(count_users(db_.pool()).value_or(-1), 1);
}

TEST_F(UsersTest, ErrorsAreDatabaseErrors) {
  // A blob in a text column cannot be read as a User.
  ASSERT_EQ(db_.batch("INSERT INTO users (id, email, password_hash) VALUES ('u1', 'a@b.c', 'h');"
                      "UPDATE users SET avatar_url = x'01' WHERE id = 'u1'"),
            "");
  // SQLite keeps a blob as a blob even in a TEXT column. The index counts from zero: id, email,
  // password_hash, name, avatar_url.
  const auto wrong = get_user_by_id(db_.pool(), "u1");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "database error: Invalid column type Blob at index: 4, name: avatar_url");

  // With foreign keys enforced, dropping users would first delete its rows and run the cascades;
  // switching enforcement off makes these plain drops.
  ASSERT_EQ(
      db_.batch("PRAGMA foreign_keys = OFF; DROP TABLE refresh_tokens; DROP TABLE user_preferences; DROP TABLE users"),
      "");
  const std::string expected = "database error: no such table: users";
  EXPECT_EQ(get_user_by_id(db_.pool(), "u1").error().message(), expected);
  EXPECT_EQ(get_user_by_email(db_.pool(), "a@b.c").error().message(), expected);
  EXPECT_EQ(update_password(db_.pool(), "u1", "h").error().message(), expected);
  EXPECT_EQ(count_users(db_.pool()).error().message(), expected);
  EXPECT_EQ(ensure_local_user(db_.pool()).error().message(), expected);
  EXPECT_EQ(insert_refresh_token(db_.pool(), "r", "u1", "d", 1).error().message(),
            "database error: no such table: refresh_tokens");
}

}  // namespace
}  // namespace vexo::db::queries
