// The chat messages routes on a migrated database: listing (prepared), storing one message, editing.
#include "server/handlers/chats/chats_messages.hpp"

#include <gtest/gtest.h>

#include "server/handlers/chats/chats_fixture.hpp"

namespace vexo::server::handlers::chats {
namespace {

using test::body_json;
using test::ChatsDb;
using test::ids_of;
using test::json_body;
using test::MessageRow;

TEST(ChatsMessages, ListGivesEveryRoleInTimeThenStorageOrderPrepared) {
  ChatsDb db;
  db.chat("c");
  db.chat("other");
  // Stored first but with the latest time, so it must move to the end. The pairs "u" and "a" at
  // 100 and "t" and "s" at 200 share a time and are told apart by storage order alone.
  db.message({.id = "late", .chat_id = "c", .content = "late", .created_at = 300});
  db.message({.id = "u", .chat_id = "c", .content = "hi", .created_at = 100});
  db.message({.id = "a",
              .chat_id = "c",
              .role = "assistant",
              .content = "x",
              .created_at = 100,
              .tool_calls = R"([{"id":"t1","name":"n","input":"i"}])"});
  db.message({.id = "t",
              .chat_id = "c",
              .role = "tool",
              .content = "",
              .created_at = 200,
              .tool_results = R"([{"tool_call_id":"t1","content":"out","is_error":true}])"});
  db.message({.id = "s", .chat_id = "c", .role = "system", .content = "sys", .created_at = 200});
  // Its time lies between "a" and "t", so it would appear in the middle of the list if the chat
  // were not filtered.
  db.message({.id = "elsewhere", .chat_id = "other", .content = "no", .created_at = 150});

  const auto answer = list_messages(db.pool(), "c");
  ASSERT_EQ(answer.status, 200) << answer.body;
  // The indexes below rely on the order checked next: 1 is the reply "a" and 2 is the tool message
  // "t".
  const auto messages = body_json(answer)["messages"];
  EXPECT_EQ(ids_of(messages), (std::vector<std::string>{"u", "a", "t", "s", "late"}));
  // The reply's status comes from a tool message later in the list; the tool message keeps its raw output.
  EXPECT_EQ(messages[1]["metadata"],
            R"({"contentBlocks":[{"text":"x","type":"text"},{"toolCallIndex":0,"type":"tool"}],"toolCalls":[)"
            R"({"id":"t1","input":"i","name":"n","status":"error"}]})");
  // Preparation only fills the metadata; the column with the calls is given as stored, with its
  // original key order.
  EXPECT_EQ(messages[1]["toolCalls"], R"([{"id":"t1","name":"n","input":"i"}])");
  EXPECT_EQ(messages[2]["toolResults"], R"([{"tool_call_id":"t1","content":"out","is_error":true}])");
  // An unknown chat gives an empty list and not an error.
  EXPECT_EQ(list_messages(db.pool(), "no-such-chat").body, R"({"messages":[]})");
}

TEST(ChatsMessages, SendStoresTheMessageAsSentAndTouchesTheChat) {
  ChatsDb db;
  struct Case {
    std::string_view body;
    std::string role;
    std::string content;
  };
  // A role that is missing or not a string becomes "user", so 5 does not fail. Empty content is
  // allowed, since only missing content or content that is not a string is refused. Metadata and
  // userId in the body are ignored, which the null checks below confirm for the metadata.
  const Case cases[] = {
      {R"({"chatId":"c","content":"hello"})", "user", "hello"},
      {R"({"chatId":"c","content":"","role":"tool"})", "tool", ""},
      {R"({"chatId":"c","content":"x","role":5,"userId":"ignored"})", "user", "x"},
      {R"({"chatId":"c","content":"y","role":"assistant","metadata":"{}"})", "assistant", "y"},
  };
  for (const auto& c : cases) {
    // Clears the chat of the previous case so that "c" can be inserted again with its old time.
    db.batch("DELETE FROM chats");
    // The update time of 100 lies far in the past, so the check at the end of the loop can tell
    // that sending has moved it to the present.
    db.chat("c", "t", 100);
    const auto answer = send_message(db.pool(), json_body(c.body));
    ASSERT_EQ(answer.status, 200) << c.body << " " << answer.body;
    const auto stored = body_json(answer);
    const std::string id = stored["id"];
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(stored["chatId"], "c");
    EXPECT_EQ(stored["role"], c.role) << c.body;
    EXPECT_EQ(stored["content"], c.content);
    // The tolerance of 1 covers a clock that ticks between storing the message and reading the
    // time here.
    EXPECT_NEAR(stored["createdAt"].get<std::int64_t>(), db.now(), 1);
    for (const char* key : {"metadata", "dayMarker", "toolCalls", "toolResults", "tokenEstimate"}) {
      EXPECT_TRUE(stored[key].is_null()) << key << " in " << c.body;
    }
    // Reads the row itself, since the answer alone would not prove that the message was stored
    // under the returned id.
    EXPECT_EQ(db.text("SELECT role FROM chat_messages WHERE id = ?1", id), c.role);
    EXPECT_NEAR(db.count("SELECT updated_at FROM chats WHERE id = 'c'"), db.now(), 1);
  }
}

TEST(ChatsMessages, SendRefusesWhatCannotBeStored) {
  ChatsDb db;
  db.chat("c", "t", 100);
  struct Case {
    std::string_view body;
    std::string_view error_prefix;
  };
  // The chatId is checked before the content, so "{}" names only the chatId. An unknown role and
  // an unknown chat pass these checks and are stopped by constraints of the database, which is why
  // their errors start differently.
  const Case cases[] = {
      {R"({"content":"x"})", "validation error: chatId required"},
      {R"({"chatId":7,"content":"x"})", "validation error: chatId required"},
      {"{}", "validation error: chatId required"},
      {R"(["c","x"])", "validation error: chatId required"},
      {R"({"chatId":"c"})", "validation error: content required"},
      {R"({"chatId":"c","content":null})", "validation error: content required"},
      {R"({"chatId":"c","content":"x","role":"robot"})", "database error: CHECK constraint failed"},
      {R"({"chatId":"nowhere","content":"x"})", "database error: FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    const auto answer = send_message(db.pool(), json_body(c.body));
    EXPECT_EQ(answer.status, 500) << c.body;
    const std::string error = body_json(answer)["error"];
    // Only the start is compared, because the database may add details after its constraint
    // message.
    EXPECT_TRUE(error.starts_with(c.error_prefix)) << c.body << " -> " << error;
  }
  // Checked after all cases: no message was stored, no chat was created for "nowhere", and the
  // update time is still 100, even where the insert itself failed.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM chat_messages"), 0);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM chats"), 1);
  EXPECT_EQ(db.count("SELECT updated_at FROM chats"), 100);
  // These two stand outside the table because they fail while the body is being read and answer
  // with their own status: 415 without a content type, although the text is valid, and 400 for
  // JSON that breaks off.
  EXPECT_EQ(send_message(db.pool(), {std::nullopt, R"({"chatId":"c","content":"x"})"}).status, 415);
  EXPECT_EQ(send_message(db.pool(), json_body("{")).status, 400);
}

TEST(ChatsMessages, EditReplacesAUserMessageAndCutsWhatFollowsInItsChat) {
  ChatsDb db;
  struct Case {
    std::string name;
    std::string edited;
    std::string content;
    std::vector<std::string> left;  // ids of chat c afterwards
  };
  // What follows is decided by time and then storage order. "a1" has the same time as "u1" but was
  // stored after it, so editing "u1" cuts it. Editing "u2" at 200 likewise cuts "a2" at 200 and
  // keeps "u1" and "a1".
  const Case cases[] = {
      {"middle message cuts every later one, whatever its role", "u2", "new text", {"u1", "a1", "u2"}},
      {"the same text still clears metadata and cuts", "u1", "first", {"u1"}},
      {"the last message cuts nothing", "u3", "", {"u1", "a1", "u2", "a2", "u3"}},
  };
  for (const auto& c : cases) {
    // Deleting the chats takes their messages along, so the same ids can be used in each case. If
    // old messages stayed, the count of 2 for the other chat would grow from case to case.
    db.batch("DELETE FROM chats");
    db.chat("c");
    db.chat("other");
    db.message({.id = "u1", .chat_id = "c", .content = "first", .created_at = 100, .metadata = R"({"m":1})"});
    db.message({.id = "a1", .chat_id = "c", .role = "assistant", .content = "r1", .created_at = 100});
    db.message({.id = "o1", .chat_id = "other", .content = "unrelated", .created_at = 100});
    db.message({.id = "u2",
                .chat_id = "c",
                .content = "second",
                .created_at = 200,
                .day_marker = "2024-01-02",
                .metadata = R"({"m":2})"});
    db.message({.id = "a2", .chat_id = "c", .role = "assistant", .content = "r2", .created_at = 200});
    db.message({.id = "u3", .chat_id = "c", .content = "third", .created_at = 300});
    // Later than every message of chat "c", so it would be lost if the cut went by time without
    // regard to the chat.
    db.message({.id = "o2", .chat_id = "other", .content = "later elsewhere", .created_at = 400});

    // Built through the JSON library so that the content is quoted and escaped correctly.
    const std::string body = nlohmann::json{{"content", c.content}}.dump();
    const auto answer = edit_message(db.pool(), c.edited, json_body(body));
    ASSERT_EQ(answer.status, 200) << c.name << " " << answer.body;
    EXPECT_EQ(answer.body, R"({"chatId":"c","success":true})");
    // Read through the listing route, which checks the order of the remaining messages as well as
    // which ones are left.
    EXPECT_EQ(ids_of(body_json(list_messages(db.pool(), "c"))["messages"]), c.left) << c.name;
    EXPECT_EQ(db.text("SELECT content FROM chat_messages WHERE id = ?1", c.edited), c.content);
    // The content check before this shows that the row exists, so the empty result means that its
    // metadata is null and not that the row is gone.
    EXPECT_EQ(db.text("SELECT metadata FROM chat_messages WHERE id = ?1", c.edited), std::nullopt);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM chat_messages WHERE chat_id = 'other'"), 2) << c.name;
  }
  // Created time and day marker stay.
  EXPECT_EQ(db.count("SELECT created_at FROM chat_messages WHERE id = 'u2'"), 200);
  EXPECT_EQ(db.text("SELECT day_marker FROM chat_messages WHERE id = 'u2'"), "2024-01-02");
}

TEST(ChatsMessages, EditRefusesOtherRolesUnknownIdsAndBadBodies) {
  ChatsDb db;
  db.chat("c", "t", 100);
  db.message({.id = "u", .chat_id = "c", .content = "keep", .created_at = 100});
  for (const char* role : {"assistant", "system", "tool"}) {
    // The role doubles as the id, so the table can name each message by its role. They are older
    // than "u", so an edit wrongly accepted for one of them would also cut "u" and show in the
    // final count.
    db.message({.id = role, .chat_id = "c", .role = role, .content = "orig", .created_at = 50});
  }
  struct Case {
    std::string_view id;
    std::optional<std::string_view> content_type;
    std::string_view body;
    int status;
    std::string_view answer;  // exact body
  };
  // An existing message with the wrong role is a validation error with status 500, an unknown id
  // is a 404. "U" is unknown because ids are compared with regard to case.
  const Case cases[] = {
      {"assistant", "application/json", R"({"content":"x"})", 500,
       R"({"error":"validation error: can only edit user messages"})"},
      {"system", "application/json", R"({"content":"x"})", 500,
       R"({"error":"validation error: can only edit user messages"})"},
      {"tool", "application/json", R"({"content":"x"})", 500,
       R"({"error":"validation error: can only edit user messages"})"},
      {"missing", "application/json", R"({"content":"x"})", 404, R"({"error":"not found"})"},
      {"U", "application/json", R"({"content":"x"})", 404, R"({"error":"not found"})"},
  };
  for (const auto& c : cases) {
    const auto answer = edit_message(db.pool(), c.id, {c.content_type, c.body});
    EXPECT_EQ(answer.status, c.status) << c.id;
    EXPECT_EQ(answer.body, c.answer) << c.id;
  }
  // Bodies refused before any database access: no JSON type, malformed, or the wrong shape.
  const Case refused[] = {
      {"u", std::nullopt, R"({"content":"x"})", 415, ""},
      {"u", "application/json", R"({"content":)", 400, ""},
      {"u", "application/json", "{}", 422, ""},
      {"u", "application/json", R"({"content":5})", 422, ""},
      {"u", "application/json", R"({"content":null})", 422, ""},
      {"u", "application/json", R"({"content":"a","content":"b"})", 422, ""},
      {"missing", "application/json", "{}", 422, ""},
  };
  // The answer field is left empty in these cases and not compared; status and content type are
  // enough. The refusals come as plain text, unlike the JSON errors above. The last case has both
  // an unknown id and a bad body and gives 422 rather than 404, so the body is judged first.
  for (const auto& c : refused) {
    const auto answer = edit_message(db.pool(), c.id, {c.content_type, c.body});
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8") << c.body;
  }
  // These three checks cover both tables: the other roles keep their text, the user message was
  // not edited by any refused body, and the total of 4 shows that nothing was cut.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM chat_messages WHERE content = 'orig'"), 3);
  EXPECT_EQ(db.text("SELECT content FROM chat_messages WHERE id = 'u'"), "keep");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM chat_messages"), 4);
}

}  // namespace
}  // namespace vexo::server::handlers::chats
