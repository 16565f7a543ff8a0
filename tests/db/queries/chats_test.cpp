/*
 * Checks the chat and message queries on a migrated database, from creation and listing to
 * truncation, update and deletion. Stored times have a resolution of one second, so the tests set
 * them by direct SQL to fixed values: equal times leave insertion order to decide, and old ones
 * reveal whether a query refreshed them. Lists are mostly reduced to message ids, which makes both
 * order and membership visible in one comparison. The last test damages a row and then drops the
 * tables to check the error texts.
 */
#include "db/queries/chats.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/migrated_db.hpp"

namespace vexo::db::queries {
namespace {

class ChatsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db_.ok()); }

  // A chat with messages m1..mN, all stored within the same second so only insertion order tells them apart.
  void fill(std::string_view chat_id, int count, std::string_view prefix = "m") {
    ASSERT_TRUE(create_chat(db_.pool(), chat_id, "t"));
    for (int i = 1; i <= count; ++i) {
      const std::string id = std::string(prefix) + std::to_string(i);
      ASSERT_TRUE(create_chat_message(db_.pool(), id, chat_id, "user", "text " + id));
    }
    // Levels the times even if the inserts ran across the turn of a second.
    ASSERT_EQ(db_.batch("UPDATE chat_messages SET created_at = 1000"), "");
  }

  // ADD_FAILURE is used because ASSERT macros can only return from void functions. A failed query
  // gives an empty list, so the caller's comparison can still run.
  static std::vector<std::string> ids(const QueryResult<std::vector<ChatMessage>>& list) {
    std::vector<std::string> out;
    if (!list) {
      ADD_FAILURE() << list.error().message();
      return out;
    }
    for (const auto& m : *list) out.push_back(m.id);
    return out;
  }

  test::MigratedDb db_;
};

TEST_F(ChatsTest, CreatesChatsAndMessagesAndRefusesDuplicatesOrphansAndUnknownRoles) {
  const auto chat = create_chat(db_.pool(), "c1", "Plans");
  ASSERT_TRUE(chat) << chat.error().message();
  EXPECT_EQ(chat->title, "Plans");
  EXPECT_EQ(chat->user_id, std::nullopt);
  EXPECT_EQ(chat->created_at, chat->updated_at);

  const auto message = create_chat_message(db_.pool(), "m1", "c1", "user", "hello");
  ASSERT_TRUE(message) << message.error().message();
  // The optional fields are not parameters of create_chat_message and have to come back empty. The
  // creation time is taken from the result, as it cannot be known beforehand.
  EXPECT_EQ(*message, (ChatMessage{"m1", "c1", "user", "hello", std::nullopt, message->created_at, std::nullopt,
                                   std::nullopt, std::nullopt, std::nullopt}));

  struct Case {
    const char* name;
    QueryResult<ChatMessage> result;
    std::string error;
  };
  // Both inserts run while the array is built, before any check. The texts are SQLite's own, and
  // the second quotes the CHECK expression of the schema, so changing the list of roles in the
  // schema changes this message.
  const Case cases[] = {
      {"orphan", create_chat_message(db_.pool(), "m2", "nochat", "user", "x"),
       "database error: FOREIGN KEY constraint failed"},
      {"role", create_chat_message(db_.pool(), "m3", "c1", "function", "x"),
       "database error: CHECK constraint failed: role IN ('user', 'assistant', 'system', 'tool')"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.name;
    EXPECT_EQ(c.result.error().message(), c.error) << c.name;
  }
  const auto duplicate = create_chat(db_.pool(), "c1", "Other");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().message(), "database error: UNIQUE constraint failed: chats.id");
  // The refused duplicate must not have overwritten the title, and neither refused message may
  // have been stored.
  EXPECT_EQ(db_.value("SELECT title FROM chats WHERE id = 'c1'"), "Plans");
  EXPECT_EQ(ids(list_chat_messages(db_.pool(), "c1")), std::vector<std::string>{"m1"});
}

TEST_F(ChatsTest, AppendCreatesTheChatOnceAndStampsTheLocalDay) {
  // No chat was created before, so the append has to create sess:1 itself before it can store the
  // message.
  const auto first =
      append_session_message(db_.pool(), "m1", "sess:1", "assistant", "hi", "[{\"id\":\"t\"}]", "[]", 42, "{\"a\":1}");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->tool_calls, "[{\"id\":\"t\"}]");
  EXPECT_EQ(first->tool_results, "[]");
  EXPECT_EQ(first->token_estimate, 42);
  EXPECT_EQ(first->metadata, "{\"a\":1}");
  // Ten characters for the date as YYYY-MM-DD and one for the terminator.
  char today[11];
  const std::time_t now = std::time(nullptr);
  // The day is taken in local time; around midnight, UTC could name a different one.
  std::strftime(today, sizeof today, "%Y-%m-%d", std::localtime(&now));
  EXPECT_EQ(first->day_marker, std::string(today));

  // A chat created by an append has nothing better to go by and uses its id as the title.
  EXPECT_EQ(db_.value("SELECT title FROM chats WHERE id = 'sess:1'"), "sess:1");
  // Values that an append would not produce, so a second append that rewrote the chat would show.
  ASSERT_EQ(db_.batch("UPDATE chats SET title = 'Renamed', updated_at = 5"), "");
  const auto second = append_session_message(db_.pool(), "m2", "sess:1", "user", "yo", std::nullopt, std::nullopt,
                                             std::nullopt, std::nullopt);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->token_estimate, std::nullopt);
  // Title and time are joined into one value: "Renamed 5" means that the append neither renamed
  // the chat nor moved its updated_at.
  EXPECT_EQ(db_.value("SELECT title || ' ' || updated_at FROM chats WHERE id = 'sess:1'"), "Renamed 5");

  // A refused message leaves the chat that was created for it.
  const auto refused = append_session_message(db_.pool(), "m3", "sess:2", "function", "x", std::nullopt, std::nullopt,
                                              std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM chats WHERE id = 'sess:2'"), "1");
}

TEST_F(ChatsTest, ReadsMessagesInInsertionOrderWithinOneSecond) {
  fill("c1", 10);
  // Ten messages are enough to tell insertion order from order by id, since as text m10 sorts
  // before m2.
  EXPECT_EQ(ids(list_chat_messages(db_.pool(), "c1")),
            (std::vector<std::string>{"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9", "m10"}));
  struct Case {
    std::int64_t limit;
    std::vector<std::string> ids;
  };
  // The limit picks the newest messages but returns them oldest first: 3 of 10 gives m8, m9, m10.
  // Zero gives none, a limit above the count gives all, and a negative one counts as no limit, as
  // in SQLite's LIMIT.
  const Case cases[] = {
      {3, {"m8", "m9", "m10"}},
      {1, {"m10"}},
      {0, {}},
      {20, {"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9", "m10"}},
      {-1, {"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9", "m10"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(recent_chat_messages(db_.pool(), "c1", c.limit)), c.ids) << c.limit;
  // A chat that does not exist gives an empty list, not an error.
  EXPECT_EQ(ids(list_chat_messages(db_.pool(), "other")), std::vector<std::string>{});
}

TEST_F(ChatsTest, MessageTextsKeepTheFullListsOrderAndStrictness) {
  fill("c1", 4);
  // Stored a second earlier: first in both lists despite being inserted third.
  ASSERT_EQ(db_.batch("UPDATE chat_messages SET created_at = 999, role = 'assistant' WHERE id = 'm3'"), "");
  const auto full = list_chat_messages(db_.pool(), "c1");
  const auto texts = list_chat_message_texts(db_.pool(), "c1");
  ASSERT_TRUE(full && texts);
  // The expected texts are built from the full list, so the two queries must agree on the order,
  // here m3, m1, m2, m4.
  std::vector<MessageText> expected;
  for (const auto& m : *full) expected.push_back({m.role, m.content});
  EXPECT_EQ(*texts, expected);
  EXPECT_EQ(texts->front(), (MessageText{"assistant", "text m3"}));

  // The cast stores the byte FF as text without checking it, and no valid UTF-8 contains that
  // byte. The one unreadable row fails the whole list.
  ASSERT_EQ(db_.batch("UPDATE chat_messages SET content = CAST(X'FF' AS TEXT) WHERE id = 'm2'"), "");
  const auto broken = list_chat_message_texts(db_.pool(), "c1");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(), "database error: Invalid UTF-8 text at index: 1, name: content");
}

TEST_F(ChatsTest, TruncateCutsAfterAMessageOfTheSameChatOnly) {
  struct Case {
    const char* name;
    std::string chat;
    std::string message;
    std::vector<std::string> left_in_a;
    std::vector<std::string> left_in_b;
  };
  const std::vector<std::string> all_a = {"a1", "a2", "a3", "a4", "a5"};
  const std::vector<std::string> all_b = {"b1", "b2", "b3", "b4", "b5"};
  // Cutting after a3 removes a4 and a5 but must leave b4 and b5, which were stored later than a3
  // as well. A message that is last or not found in the given chat removes nothing.
  const Case cases[] = {
      {"third of five", "A", "a3", {"a1", "a2", "a3"}, all_b},
      {"last", "A", "a5", all_a, all_b},
      {"unknown message", "A", "zz", all_a, all_b},
      // b1 was stored before a2..a5: a cut taken from another chat's message would empty most of A.
      {"message of another chat", "A", "b1", all_a, all_b},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Messages refer to chats, so they are deleted first.
    ASSERT_EQ(db_.batch("DELETE FROM chat_messages; DELETE FROM chats"), "");
    ASSERT_TRUE(create_chat(db_.pool(), "A", "a"));
    ASSERT_TRUE(create_chat(db_.pool(), "B", "b"));
    // The inserts alternate as b1, a1, b2, a2 and so on, so the insertion order runs through both
    // chats.
    for (int i = 1; i <= 5; ++i) {
      ASSERT_TRUE(create_chat_message(db_.pool(), "b" + std::to_string(i), "B", "user", "x"));
      ASSERT_TRUE(create_chat_message(db_.pool(), "a" + std::to_string(i), "A", "user", "x"));
    }
    // With equal times the cut has to go by insertion order.
    ASSERT_EQ(db_.batch("UPDATE chat_messages SET created_at = 1000"), "");
    // The call succeeds for an unknown message too; only the rows left behind show that nothing
    // was cut.
    ASSERT_TRUE(truncate_chat_after(db_.pool(), c.chat, c.message));
    EXPECT_EQ(ids(list_chat_messages(db_.pool(), "A")), c.left_in_a);
    EXPECT_EQ(ids(list_chat_messages(db_.pool(), "B")), c.left_in_b);
  }
}

TEST_F(ChatsTest, UpdateReplacesContentAndDropsMetadataAndDeleteKeepsTheChat) {
  ASSERT_TRUE(append_session_message(db_.pool(), "m1", "c1", "user", "old", "[]", std::nullopt, 3, "{\"x\":1}"));
  // An old time on the chat shows below that editing a message does not count as activity of the
  // chat.
  ASSERT_EQ(db_.batch("UPDATE chats SET updated_at = 5"), "");
  ASSERT_TRUE(update_chat_message(db_.pool(), "m1", "new"));
  // Updating a message that does not exist is no error and adds no row, which the size check below
  // confirms.
  ASSERT_TRUE(update_chat_message(db_.pool(), "missing", "new"));
  const auto messages = list_chat_messages(db_.pool(), "c1");
  ASSERT_TRUE(messages && messages->size() == 1);
  EXPECT_EQ((*messages)[0].content, "new");
  // The metadata is cleared along with the old content, while the tool calls and the token
  // estimate stay, the latter still at 3 for the new text.
  EXPECT_EQ((*messages)[0].metadata, std::nullopt);
  EXPECT_EQ((*messages)[0].tool_calls, "[]");
  EXPECT_EQ((*messages)[0].token_estimate, 3);
  EXPECT_EQ(db_.value("SELECT updated_at FROM chats WHERE id = 'c1'"), "5");

  ASSERT_TRUE(delete_chat_messages(db_.pool(), "c1"));
  EXPECT_EQ(ids(list_chat_messages(db_.pool(), "c1")), std::vector<std::string>{});
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM chats WHERE id = 'c1'"), "1");
}

TEST_F(ChatsTest, CompanionChatIsOnePerUser) {
  EXPECT_FALSE(get_chat_by_user(db_.pool(), "u1")->has_value());
  const auto first = ensure_companion_chat(db_.pool(), "c1", "u1");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->title, "Companion");
  EXPECT_EQ(first->user_id, "u1");

  // Moves both times into the past, so the next call shows which of them it changes.
  ASSERT_EQ(db_.batch("UPDATE chats SET updated_at = 5, created_at = 5"), "");
  const auto second = ensure_companion_chat(db_.pool(), "c2", "u1");
  ASSERT_TRUE(second) << second.error().message();
  // The id offered by the caller is used only when a chat has to be created. User u1 already has
  // one, so c2 is dropped and c1 comes back with its creation time kept and its updated_at
  // renewed.
  EXPECT_EQ(second->id, "c1");
  EXPECT_EQ(second->created_at, 5);
  EXPECT_GT(second->updated_at, 5);
  EXPECT_EQ(get_chat_by_user(db_.pool(), "u1")->value(), *second);
  EXPECT_EQ(ensure_companion_chat(db_.pool(), "c3", "u2").value().id, "c3");
  // Three calls for two users leave two chats, c1 and c3.
  EXPECT_EQ(db_.value("SELECT COUNT(*) FROM chats"), "2");
}

TEST_F(ChatsTest, UnreadableRowsAndMissingTablesAreDatabaseErrors) {
  fill("c1", 2);
  // The text does not convert to a number, so SQLite keeps it as text in the column. Although m1
  // is readable, the list fails as a whole.
  ASSERT_EQ(db_.batch("UPDATE chat_messages SET token_estimate = 'many' WHERE id = 'm2'"), "");
  const auto list = list_chat_messages(db_.pool(), "c1");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "database error: Invalid column type Text at index: 9, name: token_estimate");

  ASSERT_EQ(db_.batch("DROP TABLE chat_messages; DROP TABLE chats"), "");
  const std::string messages = "database error: no such table: chat_messages";
  const std::string chats = "database error: no such table: chats";
  EXPECT_EQ(list_chat_messages(db_.pool(), "c1").error().message(), messages);
  EXPECT_EQ(recent_chat_messages(db_.pool(), "c1", 3).error().message(), messages);
  EXPECT_EQ(truncate_chat_after(db_.pool(), "c1", "m1").error().message(), messages);
  EXPECT_EQ(update_chat_message(db_.pool(), "m1", "x").error().message(), messages);
  EXPECT_EQ(create_chat(db_.pool(), "c", "t").error().message(), chats);
  EXPECT_EQ(get_chat_by_user(db_.pool(), "u").error().message(), chats);
  // The append reports chats and not chat_messages, because it makes sure of the chat before it
  // stores the message.
  EXPECT_EQ(append_session_message(db_.pool(), "m", "c", "user", "x", {}, {}, {}, {}).error().message(), chats);
}

}  // namespace
}  // namespace vexo::db::queries
