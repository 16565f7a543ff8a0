/*
 * Runs the notification queries against a migrated SQLite database that each test gets to itself
 * through the fixture. Rows come from create_notification or, when a test needs a fixed time or
 * read state, straight from put(), and results are read back through the list and count queries or
 * raw SQL. The cases share one theme: an operation touches only rows whose user matches, and a
 * call that matches no row still succeeds. Real errors come back as database errors carrying the
 * SQLite text, which the tests compare word for word.
 */
#include "db/queries/notifications.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/migrated_db.hpp"

namespace vexo::db::queries {
namespace {

// A database with the users "u1" and "u2" whom notifications can belong to.
class NotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    // The schema has a foreign key from notifications to users, so put() and create_notification
    // need these rows first.
    db_.exec("INSERT INTO users (id, email, password_hash) VALUES ('u1', 'a@x', 'h'), ('u2', 'b@x', 'h')");
  }
  // A notification with a chosen creation time and read state.
  void put(const char* id, const char* user, std::int64_t created_at, std::optional<std::int64_t> read_at = {}) {
    // ?1 is bound to both id and title, so a row's title equals its id.
    db_.exec(
        "INSERT INTO notifications (id, user_id, type, title, created_at, read_at) VALUES (?1, ?2, 'info', ?1, ?3, ?4)",
        id, user, created_at, read_at);
  }
  std::vector<std::string> listed(const char* user, std::int64_t limit, std::int64_t offset) {
    // An EXPECT rather than an ASSERT, because a fatal check cannot be used in a function that
    // returns a value. On failure the list stays empty and the caller's comparison fails too.
    const auto got = list_notifications(db_.pool(), user, limit, offset);
    EXPECT_TRUE(got) << got.error().message();
    std::vector<std::string> ids;
    if (got) {
      for (const auto& n : *got) ids.push_back(n.id);
    }
    return ids;
  }
  test::MigratedDb db_;
};

TEST_F(NotificationsTest, CreateFilesAnUnreadNotificationAndReturnsIt) {
  const auto created = create_notification(db_.pool(), "n1", "u1", "info", "Vexo", "hello", std::nullopt, "bell");
  ASSERT_TRUE(created) << created.error().message();
  // The clock may tick between the insert and this check, so a difference of 1 is allowed. The
  // exact comparison below then reuses the returned time.
  EXPECT_NEAR(created->created_at, db_.now(), 1);
  const Notification expected{
      "n1", "u1", "info", "Vexo", "hello", std::nullopt, "bell", std::nullopt, created->created_at};
  EXPECT_EQ(*created, expected);
  const auto listed = list_notifications(db_.pool(), "u1", 10, 0);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, std::vector<Notification>{expected});
  EXPECT_EQ(count_unread_notifications(db_.pool(), "u1").value(), 1);
}

TEST_F(NotificationsTest, CreateRefusesUnknownUsersAndTakenIds) {
  ASSERT_TRUE(create_notification(db_.pool(), "n1", "u1", "info", "t", {}, {}, {}));
  EXPECT_EQ(test::error_of(create_notification(db_.pool(), "n2", "nobody", "info", "t", {}, {}, {})),
            common::AppError::database("FOREIGN KEY constraint failed"));
  // The id is taken by "u1" and refused for "u2": ids are unique across the whole table, not per
  // user.
  EXPECT_EQ(test::error_of(create_notification(db_.pool(), "n1", "u2", "info", "t", {}, {}, {})),
            common::AppError::database("UNIQUE constraint failed: notifications.id"));
}

TEST_F(NotificationsTest, ListPagesTheUsersOwnNotificationsNewestFirst) {
  put("old", "u1", 100, 150);
  put("new", "u1", 300);
  put("mid", "u1", 200);
  // Its time lies between "new" and "mid", so a list that ignored the user would show it in the
  // middle.
  put("theirs", "u2", 250);
  // Newest first the rows are new, mid, old. Limit 2 with offset 2 skips the first two and leaves
  // "old"; an offset at or past the end gives an empty list, not an error, and so does limit 0.
  const struct {
    std::int64_t limit, offset;
    std::vector<std::string> expected;
  } cases[] = {
      {10, 0, {"new", "mid", "old"}}, {2, 0, {"new", "mid"}}, {2, 2, {"old"}}, {10, 3, {}}, {10, 50, {}}, {0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << " offset " << c.offset);
    EXPECT_EQ(listed("u1", c.limit, c.offset), c.expected);
  }
  EXPECT_EQ(listed("u2", 10, 0), std::vector<std::string>{"theirs"});
}

TEST_F(NotificationsTest, MarkingReadStaysWithinTheUser) {
  put("a", "u1", 100);
  // Already read at 5, so "u1" starts with two unread rows, "a" and "c".
  put("b", "u1", 200, 5);
  put("c", "u1", 300);
  put("x", "u2", 100);

  ASSERT_TRUE(mark_notification_read(db_.pool(), "a", "u2"));  // another user's id: nothing changes
  EXPECT_EQ(db_.int64("SELECT read_at FROM notifications WHERE id = 'a'"), std::nullopt);
  EXPECT_EQ(count_unread_notifications(db_.pool(), "u1").value(), 2);

  ASSERT_TRUE(mark_notification_read(db_.pool(), "a", "u1"));
  EXPECT_NEAR(*db_.int64("SELECT read_at FROM notifications WHERE id = 'a'"), db_.now(), 1);
  ASSERT_TRUE(mark_notification_read(db_.pool(), "b", "u1"));  // read again: a new read time
  EXPECT_NEAR(*db_.int64("SELECT read_at FROM notifications WHERE id = 'b'"), db_.now(), 1);
  EXPECT_EQ(count_unread_notifications(db_.pool(), "u1").value(), 1);

  // Puts a recognisable old read time on both read rows. Only "c" is still unread, so marking all
  // must stamp "c" alone and leave two rows at 5.
  db_.exec("UPDATE notifications SET read_at = 5 WHERE id IN ('a', 'b')");
  ASSERT_TRUE(mark_all_notifications_read(db_.pool(), "u1"));
  EXPECT_EQ(count_unread_notifications(db_.pool(), "u1").value(), 0);
  EXPECT_EQ(count_unread_notifications(db_.pool(), "u2").value(), 1);
  EXPECT_EQ(db_.int64("SELECT count(*) FROM notifications WHERE read_at = 5"), 2);  // earlier reads kept
  EXPECT_EQ(count_unread_notifications(db_.pool(), "nobody").value(), 0);
}

TEST_F(NotificationsTest, DeleteNeedsTheOwner) {
  put("a", "u1", 100);
  // A wrong owner and an unknown id both report success and delete nothing.
  ASSERT_TRUE(delete_notification(db_.pool(), "a", "u2"));
  ASSERT_TRUE(delete_notification(db_.pool(), "missing", "u1"));
  EXPECT_EQ(listed("u1", 10, 0), std::vector<std::string>{"a"});
  ASSERT_TRUE(delete_notification(db_.pool(), "a", "u1"));
  EXPECT_EQ(listed("u1", 10, 0), std::vector<std::string>{});
}

TEST_F(NotificationsTest, EveryOperationReportsSqliteFailures) {
  put("a", "u1", 100);
  // SQLite stores a blob even in a text column, so the statement itself runs and the failure comes
  // from decoding the row. The column index in the message counts from 0.
  db_.exec("UPDATE notifications SET type = x'00'");
  EXPECT_EQ(test::error_of(list_notifications(db_.pool(), "u1", 10, 0)),
            common::AppError::database("Invalid column type Blob at index: 2, name: type"));

  db_.exec("DROP TABLE notifications");
  const auto& pool = db_.pool();
  // The operations return different result types; error_of reduces each to an optional error so
  // that one loop can check them all. The lambdas run only in that loop, after the table is gone.
  const std::vector<std::pair<const char*, std::function<std::optional<common::AppError>()>>> ops = {
      {"create", [&] { return test::error_of(create_notification(pool, "n", "u1", "info", "t", {}, {}, {})); }},
      {"list", [&] { return test::error_of(list_notifications(pool, "u1", 1, 0)); }},
      {"count", [&] { return test::error_of(count_unread_notifications(pool, "u1")); }},
      {"mark", [&] { return test::error_of(mark_notification_read(pool, "n", "u1")); }},
      {"mark all", [&] { return test::error_of(mark_all_notifications_read(pool, "u1")); }},
      {"delete", [&] { return test::error_of(delete_notification(pool, "n", "u1")); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    EXPECT_EQ(op(), common::AppError::database("no such table: notifications"));
  }
}

}  // namespace
}  // namespace vexo::db::queries
