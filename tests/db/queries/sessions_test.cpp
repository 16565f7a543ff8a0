/*
 * Checks the session queries by writing through them and reading the rows back, with raw SQL for
 * states that are quicker to set directly. A fixture gives each test its own migrated database,
 * and its helpers turn a failed query into a test failure so that the tests can work with plain
 * values. Several tests first force the time stamps to small numbers such as 10, which makes a
 * refreshed updated_at visible without waiting for the clock.
 */
#include "db/queries/sessions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/migrated_db.hpp"

namespace vexo::db::queries {
namespace {

class SessionsTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests use db_ without
  // checking it again.
  void SetUp() override { ASSERT_TRUE(db_.ok()); }

  // An ASSERT macro needs a function returning void, so an error is recorded with ADD_FAILURE and
  // a default Session is returned for the test to go on with.
  Session upsert(std::string_view id, std::string_view name, std::string_view scope, std::string_view scope_id) {
    auto s = upsert_session(db_.pool(), id, name, scope, scope_id);
    if (!s) {
      ADD_FAILURE() << s.error().message();
      return {};
    }
    return *s;
  }

  // Reduces a page of sessions to its ids in the order returned, so order and paging compare as
  // one vector.
  std::vector<std::string> listed(std::int64_t limit, std::int64_t offset) {
    std::vector<std::string> ids;
    auto list = list_sessions(db_.pool(), limit, offset);
    if (!list) {
      ADD_FAILURE() << list.error().message();
      return ids;
    }
    for (const auto& s : *list) ids.push_back(s.id);
    return ids;
  }

  test::MigratedDb db_;
};

TEST_F(SessionsTest, UpsertCreatesWithDefaultsThenReturnsTheExistingRow) {
  const auto created = upsert("s1", "main", "user", "u1");
  EXPECT_EQ(created.id, "s1");
  EXPECT_EQ(created.metadata, std::nullopt);
  EXPECT_EQ(created.token_count, 0);
  EXPECT_EQ(created.message_count, 0);
  EXPECT_EQ(created.compaction_count, 0);
  EXPECT_EQ(created.last_embedded_message_id, 0);
  EXPECT_EQ(created.last_summarized_count, 0);
  EXPECT_EQ(created.send_policy, "allow");
  EXPECT_EQ(created.created_at, created.updated_at);
  // Reading back by id must give the same record that the upsert returned.
  EXPECT_EQ(get_session(db_.pool(), "s1")->value(), created);

  // With both stamps at 10, the next upsert has to raise updated_at while created_at and the
  // summary stay.
  ASSERT_EQ(db_.batch("UPDATE sessions SET created_at = 10, updated_at = 10, summary = 'kept'"), "");
  // The key main/user/u1 already belongs to s1, so the id s2 is dropped. Callers must go on with
  // the returned id, not the one they passed.
  const auto again = upsert("s2", "main", "user", "u1");
  EXPECT_EQ(again.id, "s1");
  EXPECT_EQ(again.created_at, 10);
  EXPECT_GT(again.updated_at, 10);
  EXPECT_EQ(again.summary, "kept");
  EXPECT_FALSE(get_session(db_.pool(), "s2")->has_value());

  // Only name, scope and scope_id together are the key.
  EXPECT_EQ(upsert("s3", "main", "user", "u2").id, "s3");
  EXPECT_EQ(upsert("s4", "main", "agent", "u1").id, "s4");
  // The three rows are s1, s3 and s4.
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM sessions"), "3");
}

TEST_F(SessionsTest, ListsNewestFirstAndActiveTaskMovesASessionUp) {
  upsert("old", "a", "user", "1");
  upsert("mid", "b", "user", "1");
  upsert("new", "c", "user", "1");
  // Upserts in quick succession may share a time stamp, so distinct ones are set to make the order
  // definite: new (3), mid (2), old (1).
  ASSERT_EQ(db_.batch("UPDATE sessions SET updated_at = CASE id WHEN 'old' THEN 1 WHEN 'mid' THEN 2 ELSE 3 END"), "");

  struct Case {
    std::int64_t limit;
    std::int64_t offset;
    std::vector<std::string> ids;
  };
  // A negative limit means no limit, as in SQLite: {-1, 1} skips new and returns the other two. An
  // offset past the end gives an empty list, not an error.
  const Case cases[] = {
      {2, 0, {"new", "mid"}}, {2, 2, {"old"}}, {-1, 1, {"mid", "old"}}, {0, 0, {}}, {5, 9, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(listed(c.limit, c.offset), c.ids) << c.limit << "/" << c.offset;

  // Setting the task also refreshes updated_at, which lifts old from 1 past the 3 of new.
  ASSERT_TRUE(set_active_task(db_.pool(), "old", "write the report"));
  EXPECT_EQ(listed(1, 0), std::vector<std::string>{"old"});
}

TEST_F(SessionsTest, ActiveAndWorkTasksReadEmptyWhenUnsetAndFailForUnknownIds) {
  upsert("s1", "a", "user", "1");
  // The fallback "?" tells a failed read from an unset column, which reads as empty text.
  EXPECT_EQ(get_active_task(db_.pool(), "s1").value_or("?"), "");
  EXPECT_EQ(get_work_tasks(db_.pool(), "s1").value_or("?"), "");

  ASSERT_TRUE(set_active_task(db_.pool(), "s1", "task one"));
  EXPECT_EQ(get_active_task(db_.pool(), "s1").value_or("?"), "task one");
  ASSERT_TRUE(clear_active_task(db_.pool(), "s1"));
  EXPECT_EQ(get_active_task(db_.pool(), "s1").value_or("?"), "");
  ASSERT_EQ(db_.batch("UPDATE sessions SET work_tasks = '[{\"t\":1}]'"), "");
  EXPECT_EQ(get_work_tasks(db_.pool(), "s1").value_or("?"), "[{\"t\":1}]");

  // Unlike get_session, which reports an unknown id as an absent value, these two reads need a
  // row.
  for (const auto& result : {get_active_task(db_.pool(), "nope"), get_work_tasks(db_.pool(), "nope")}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "database error: Query returned no rows");
  }
  // Writes to an unknown id succeed and change nothing.
  EXPECT_TRUE(set_active_task(db_.pool(), "nope", "x"));
  EXPECT_TRUE(clear_active_task(db_.pool(), "nope"));
  EXPECT_TRUE(reset_session(db_.pool(), "nope"));
  // Only s1 remains, so none of these writes inserted a row for the unknown id.
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM sessions"), "1");
}

TEST_F(SessionsTest, ResetClearsConversationStateAndKeepsTheRest) {
  upsert("s1", "a", "user", "1");
  // The cleared columns and the kept ones both get distinctive values, so a column wrongly kept or
  // wrongly cleared shows up in the comparison.
  ASSERT_EQ(db_.batch("UPDATE sessions SET summary = 'sum', token_count = 50, message_count = 9, "
                      "last_compacted_at = 5, compaction_count = 2, memory_flush_at = 6, "
                      "memory_flush_compaction_count = 1, active_task = 't', metadata = '{}', send_policy = 'deny', "
                      "model_override = 'm', provider_override = 'p', auth_profile_override = 'ap', "
                      "auth_profile_override_source = 'user', verbose_level = 'on', custom_label = 'L', "
                      "last_embedded_message_id = 4, last_summarized_count = 8, work_tasks = 'w', "
                      "created_at = 10, updated_at = 10"),
            "");
  const auto before = get_session(db_.pool(), "s1")->value();
  ASSERT_TRUE(reset_session(db_.pool(), "s1"));
  const auto after = get_session(db_.pool(), "s1")->value();

  // Starting from the whole earlier row makes the comparison cover the kept fields too, such as
  // the overrides, work_tasks and last_embedded_message_id.
  Session expected = before;
  expected.summary = std::nullopt;
  expected.token_count = 0;
  expected.message_count = 0;
  expected.last_compacted_at = std::nullopt;
  expected.compaction_count = 0;
  expected.memory_flush_at = std::nullopt;
  expected.memory_flush_compaction_count = std::nullopt;
  expected.active_task = std::nullopt;
  // The new stamp can't be predicted, so it is copied here and only checked to be later than 10.
  expected.updated_at = after.updated_at;
  EXPECT_EQ(after, expected);
  EXPECT_GT(after.updated_at, 10);
}

TEST_F(SessionsTest, UnreadableRowsAndMissingTableAreDatabaseErrors) {
  upsert("s1", "a", "user", "1");
  // SQLite normally keeps text that is not a number even in a column declared as integer, so the
  // update succeeds and the strict read is what fails.
  ASSERT_EQ(db_.batch("UPDATE sessions SET token_count = 'lots'"), "");
  const auto wrong = get_session(db_.pool(), "s1");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "database error: Invalid column type Text at index: 5, name: token_count");
  // One unreadable row fails the whole list.
  EXPECT_FALSE(list_sessions(db_.pool(), 10, 0));

  ASSERT_EQ(db_.batch("DROP TABLE sessions"), "");
  const std::string expected = "database error: no such table: sessions";
  EXPECT_EQ(get_session(db_.pool(), "s1").error().message(), expected);
  EXPECT_EQ(upsert_session(db_.pool(), "s", "a", "b", "c").error().message(), expected);
  EXPECT_EQ(list_sessions(db_.pool(), 1, 0).error().message(), expected);
  EXPECT_EQ(reset_session(db_.pool(), "s").error().message(), expected);
  EXPECT_EQ(set_active_task(db_.pool(), "s", "t").error().message(), expected);
  EXPECT_EQ(get_work_tasks(db_.pool(), "s").error().message(), expected);
}

}  // namespace
}  // namespace vexo::db::queries
