// Conversation tables of a freshly migrated database: sessions, chats and chat messages, with the conflict
// targets, the role check and the insertion order that the chat and session queries depend on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/schema_support.hpp"

namespace vexo::db::schema_test {
namespace {

// Checks the conversation tables first by structure, with each array row passed to expect_table,
// and then by behaviour, with SQL run against a database that already holds chat c1. The behaviour
// tests cover what callers' statements rely on: unique indexes that serve as upsert targets, rowid
// as the tie-breaker between messages of the same second, and the cascade from a chat to its
// messages. Sessions have no foreign key to chats, so the two are deleted independently.
const TableSpec kConversationTables[] = {
    {"sessions",
     {
         {"id", "TEXT", kNullable, std::nullopt, 1},
         {"name", "TEXT", kNullable, std::nullopt, 0},
         {"scope", "TEXT", kNullable, "'global'", 0},
         {"scope_id", "TEXT", kNullable, std::nullopt, 0},
         {"summary", "TEXT", kNullable, std::nullopt, 0},
         {"token_count", "INTEGER", kNullable, "0", 0},
         {"message_count", "INTEGER", kNullable, "0", 0},
         {"last_compacted_at", "INTEGER", kNullable, std::nullopt, 0},
         {"metadata", "TEXT", kNullable, std::nullopt, 0},
         {"created_at", "INTEGER", kNotNull, std::nullopt, 0},
         {"updated_at", "INTEGER", kNotNull, std::nullopt, 0},
         {"compaction_count", "INTEGER", kNullable, "0", 0},
         {"memory_flush_at", "INTEGER", kNullable, std::nullopt, 0},
         {"memory_flush_compaction_count", "INTEGER", kNullable, std::nullopt, 0},
         {"send_policy", "TEXT", kNullable, "'allow'", 0},
         {"model_override", "TEXT", kNullable, std::nullopt, 0},
         {"provider_override", "TEXT", kNullable, std::nullopt, 0},
         {"auth_profile_override", "TEXT", kNullable, std::nullopt, 0},
         {"auth_profile_override_source", "TEXT", kNullable, std::nullopt, 0},
         {"verbose_level", "TEXT", kNullable, std::nullopt, 0},
         {"custom_label", "TEXT", kNullable, std::nullopt, 0},
         {"last_embedded_message_id", "INTEGER", kNullable, "0", 0},
         {"active_task", "TEXT", kNullable, std::nullopt, 0},
         {"last_summarized_count", "INTEGER", kNullable, "0", 0},
         {"work_tasks", "TEXT", kNullable, std::nullopt, 0},
     },
     {{"idx_sessions_scope", kUnique, "name, scope, scope_id"}},
     {}},
    {"chats",
     {
         {"id", "TEXT", kNullable, std::nullopt, 1},
         {"title", "TEXT", kNotNull, "'New Chat'", 0},
         {"created_at", "INTEGER", kNotNull, "unixepoch()", 0},
         {"updated_at", "INTEGER", kNotNull, "unixepoch()", 0},
         {"user_id", "TEXT", kNullable, std::nullopt, 0},
     },
     // The user index must be full, not partial, to serve as the target of ON CONFLICT(user_id).
     {{"idx_chats_updated_at", kPlain, "updated_at DESC"}, {"idx_chats_user_id", kUnique, "user_id", false}},
     {}},
    {"chat_messages",
     {
         {"id", "TEXT", kNullable, std::nullopt, 1},
         {"chat_id", "TEXT", kNotNull, std::nullopt, 0},
         {"role", "TEXT", kNotNull, std::nullopt, 0},
         {"content", "TEXT", kNotNull, std::nullopt, 0},
         {"metadata", "TEXT", kNullable, std::nullopt, 0},
         {"created_at", "INTEGER", kNotNull, "unixepoch()", 0},
         {"day_marker", "TEXT", kNullable, std::nullopt, 0},
         {"tool_calls", "TEXT", kNullable, std::nullopt, 0},
         {"tool_results", "TEXT", kNullable, std::nullopt, 0},
         {"token_estimate", "INTEGER", kNullable, std::nullopt, 0},
         {"is_compacted", "INTEGER", kNullable, "0", 0},
     },
     {{"idx_chat_messages_chat_id", kPlain, "chat_id"},
      {"idx_chat_messages_created_at", kPlain, "created_at"},
      {"idx_chat_messages_day", kPlain, "chat_id, day_marker"}},
     {{"chat_id", "chats", "id", "CASCADE"}}},
};

// A separate class keeps this suite's cases bound to kConversationTables.
class ConversationsSchemaTest : public SchemaTableTest {};

TEST_P(ConversationsSchemaTest, TableHasItsDefinition) { expect_table(conn(), GetParam()); }

// Each array row becomes one named case, so a failure report points at the table concerned.
INSTANTIATE_TEST_SUITE_P(Tables, ConversationsSchemaTest, ::testing::ValuesIn(kConversationTables), table_case_name);

class ConversationsBehaviourTest : public SchemaTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, as the insert below needs a working conn().
    SchemaTest::SetUp();
    // Messages cannot be stored without a chat, so the tests share c1. Only the id is given; title
    // and timestamps come from defaults and user_id stays NULL, which makes c1 an ordinary chat in
    // later counts. A fatal failure here keeps the test body from running.
    ASSERT_EQ(exec_error(conn(), "INSERT INTO chats (id) VALUES ('c1')"), "");
  }
};

TEST_F(ConversationsBehaviourTest, OnlyTheFourSpeakerRolesAreStored) {
  struct RoleCase {
    const char* role;
    bool accepted;
  };
  const RoleCase cases[] = {{"user", true}, {"assistant", true}, {"system", true}, {"tool", true},
                            {"bot", false}, {"User", false},     {"", false},      {"function", false}};
  int n = 0;
  for (const auto& c : cases) {
    // The counter rises for refused roles too, so the ids run from m1 to m8 and no insert can fail
    // on a repeated key. The role is spliced into the SQL as a literal, so a case containing a
    // single quote would break the statement.
    const std::string sql = "INSERT INTO chat_messages (id, chat_id, role, content) VALUES ('m" + std::to_string(++n) +
                            "', 'c1', '" + c.role + "', 'x')";
    if (c.accepted) {
      EXPECT_EQ(exec_error(conn(), sql), "") << c.role;
    } else {
      EXPECT_THAT(exec_error(conn(), sql), ::testing::HasSubstr("CHECK constraint failed")) << c.role;
    }
  }
  // Eight inserts were tried and four accepted; the count shows that the refused ones left no row
  // behind.
  EXPECT_EQ(query_value(conn(), "SELECT count(*) FROM chat_messages"), "4");
}

TEST_F(ConversationsBehaviourTest, AMessageNeedsItsChat) {
  // The role is a valid one, so the missing chat is the only reason for refusal. This also shows
  // that foreign keys are enforced on the connection.
  EXPECT_EQ(exec_error(conn(),
                       "INSERT INTO chat_messages (id, chat_id, role, content) VALUES ('m', 'nope', 'user', "
                       "'x')"),
            "FOREIGN KEY constraint failed");
}

// Both queries need the table to keep its implicit rowid; declaring it WITHOUT ROWID would break
// them.
TEST_F(ConversationsBehaviourTest, MessagesOfOneSecondKeepTheirInsertionOrder) {
  // Ids sort differently from insertion; readers order by created_at, then rowid.
  ASSERT_EQ(exec_error(conn(),
                       "INSERT INTO chat_messages (id, chat_id, role, content, created_at) VALUES "
                       "('zz', 'c1', 'user', 'first', 100), ('aa', 'c1', 'assistant', 'second', 100), "
                       "('mm', 'c1', 'user', 'third', 100)"),
            "");
  // All three rows share created_at 100, so rowid alone decides the order. Sorting by id instead
  // would give aa, mm, zz, that is "second,third,first".
  EXPECT_EQ(query_value(conn(),
                        "SELECT group_concat(content, ',') FROM "
                        "(SELECT content FROM chat_messages ORDER BY created_at, rowid)"),
            "first,second,third");
  // Truncating after a message deletes by rowid.
  ASSERT_EQ(exec_error(conn(),
                       "DELETE FROM chat_messages WHERE chat_id = 'c1' AND rowid > "
                       "(SELECT rowid FROM chat_messages WHERE id = 'zz')"),
            "");
  // 'zz' was inserted first and has the lowest rowid, so the two later messages are removed
  // although their ids sort before it.
  EXPECT_EQ(query_value(conn(), "SELECT group_concat(id) FROM chat_messages"), "zz");
}

TEST_F(ConversationsBehaviourTest, DeletingAChatDeletesItsMessagesOnly) {
  // The session is deliberately named 'c2', like the second chat. Deleting it must not touch that
  // chat or its message, since a shared name is no link between the tables.
  ASSERT_EQ(exec_error(conn(),
                       "INSERT INTO chats (id) VALUES ('c2');"
                       "INSERT INTO chat_messages (id, chat_id, role, content) VALUES ('m1', 'c1', 'user', 'a'), "
                       "  ('m2', 'c2', 'user', 'b');"
                       "INSERT INTO sessions (id, name, created_at, updated_at) VALUES ('s1', 'c2', 1, 1);"
                       "DELETE FROM chats WHERE id = 'c1';"
                       "DELETE FROM sessions WHERE id = 's1';"),
            "");
  EXPECT_EQ(query_value(conn(), "SELECT group_concat(id) FROM chat_messages"), "m2");
  // Reading the title proves that chat c2 is still there and that the default title was applied.
  EXPECT_EQ(query_value(conn(), "SELECT title FROM chats WHERE id = 'c2'"), "New Chat");
}

TEST_F(ConversationsBehaviourTest, OneCompanionChatPerUserAndAnyNumberOfOrdinaryChats) {
  // The update sets only updated_at, so a conflict keeps the stored id and title. The conflict
  // target is user_id alone; a clash on the primary key would still be an error.
  const std::string companion =
      "INSERT INTO chats (id, title, user_id, updated_at) VALUES (?1, 'Companion', 'u1', 5) "
      "ON CONFLICT(user_id) DO UPDATE SET updated_at = 99";
  ASSERT_EQ(exec_bound(conn(), companion, {"companion-1"}), "");
  ASSERT_EQ(exec_bound(conn(), companion, {"companion-2"}), "");
  // The second insert met the existing row for u1: its id companion-2 was dropped and updated_at
  // went from 5 to 99.
  EXPECT_EQ(query_rows(conn(), "SELECT id, updated_at FROM chats WHERE user_id = 'u1'"),
            (std::vector<Row>{{"companion-1", "99"}}));
  ASSERT_EQ(exec_error(conn(), "INSERT INTO chats (id) VALUES ('c2'), ('c3')"), "");
  // The three are c1 from the set-up plus c2 and c3. NULL user ids count as distinct in the unique
  // index, so they never conflict.
  EXPECT_EQ(query_value(conn(), "SELECT count(*) FROM chats WHERE user_id IS NULL"), "3");
}

TEST_F(ConversationsBehaviourTest, SessionUpsertConflictsOnNameScopeAndScopeId) {
  // Inside DO UPDATE a bare column name means the stored row, so updated_at + 1 counts up from the
  // old value; the incoming one would need the excluded prefix.
  const std::string upsert =
      "INSERT INTO sessions (id, name, scope, scope_id, created_at, updated_at) VALUES (?1, 'key', 'user', ?2, 1, 1) "
      "ON CONFLICT(name, scope, scope_id) DO UPDATE SET updated_at = updated_at + 1";
  auto run = [&](const std::string& id, std::optional<std::string> scope_id) {
    // A fatal assertion leaves only this lambda, not the test, so the checks after a failed call
    // still run.
    ASSERT_EQ(exec_bound(conn(), upsert, {id, scope_id}), "");
  };
  run("s1", "u1");
  run("s2", "u1");
  // Both calls use the key ('key', 'user', 'u1'). The first stores s1 with updated_at 1, the
  // second raises it to 2, and s2 is never stored.
  EXPECT_EQ(query_rows(conn(), "SELECT id, updated_at FROM sessions"), (std::vector<Row>{{"s1", "2"}}));
  // NULLs are distinct in a unique index: sessions without scope id never conflict.
  run("s3", std::nullopt);
  run("s4", std::nullopt);
  // Finding both s3 and s4 means that a caller wanting one session per name and scope cannot rely
  // on this upsert when the scope id is NULL.
  EXPECT_EQ(query_value(conn(), "SELECT count(*) FROM sessions WHERE scope_id IS NULL"), "2");
}

TEST_F(ConversationsBehaviourTest, SessionMessagesTableIsGone) {
  EXPECT_EQ(object_sql(conn(), "session_messages"), "");
}

}  // namespace
}  // namespace vexo::db::schema_test
