// Message search and the tool output lookup on a migrated database.
#include "server/handlers/chats/chats_search.hpp"

#include <gtest/gtest.h>

#include "server/handlers/chats/chats_fixture.hpp"

namespace vexo::server::handlers::chats {
namespace {

using test::body_json;
using test::ChatsDb;
using test::ids_of;
using test::MessageRow;

// The search stays within one chat and sorts newest first. "tool" and "empty" share the time 300,
// and "tool" leads because it was inserted later.
TEST(ChatsSearch, FindsContentLikeTheQueryNewestFirstWithinOneChat) {
  ChatsDb db;
  db.chat("c");
  db.chat("other");
  // A query without chat_id searches the chat whose id is empty. This chat gives such a query a
  // row to find: q=orphan matches, while q=Hello finds nothing although two other chats hold that
  // text.
  db.chat("");
  db.message({.id = "hello", .chat_id = "c", .content = "Hello world", .created_at = 100});
  db.message({.id = "pct", .chat_id = "c", .content = "50% done", .created_at = 200});
  db.message({.id = "empty", .chat_id = "c", .content = "", .created_at = 300});
  db.message({.id = "tool",
              .chat_id = "c",
              .role = "tool",
              .content = "world of tools",
              .created_at = 300,
              .tool_results = R"([{"tool_call_id":"k","content":"raw"}])"});
  db.message({.id = "far", .chat_id = "other", .content = "Hello world", .created_at = 400});
  db.message({.id = "nochat", .chat_id = "", .content = "orphan", .created_at = 400});
  struct Case {
    std::string_view query;
    std::vector<std::string> ids;
  };
  // The query is used as a LIKE pattern with its wildcards active. A lone % matches even the empty
  // message, _ needs at least one character and so drops "empty", and "5%" finds only "50% done".
  // Letter case is ignored, so WORLD finds "world". The quoted SQL text is matched as plain
  // content and finds nothing.
  const Case cases[] = {
      {"chat_id=c", {"tool", "empty", "pct", "hello"}},
      {"chat_id=c&q=", {"tool", "empty", "pct", "hello"}},
      {"chat_id=c&q=WORLD", {"tool", "hello"}},
      {"chat_id=c&q=world+of", {"tool"}},
      {"chat_id=c&q=%25", {"tool", "empty", "pct", "hello"}},
      {"chat_id=c&q=_", {"tool", "pct", "hello"}},
      {"chat_id=c&q=5%25", {"pct"}},
      {"chat_id=c&q=%27%20OR%201%3D1%20--", {}},
      {"chat_id=c&limit=2", {"tool", "empty"}},
      {"chat_id=c&limit=2&offset=1", {"empty", "pct"}},
      {"chat_id=c&limit=-1&offset=3", {"hello"}},
      {"chat_id=c&offset=-2&limit=1", {"tool"}},
      {"chat_id=c&userId=x&page=2", {"tool", "empty", "pct", "hello"}},
      {"q=orphan", {"nochat"}},
      {"q=Hello", {}},
      {"chat_id=nope", {}},
  };
  for (const auto& c : cases) {
    const auto answer = search_messages(db.pool(), c.query);
    ASSERT_EQ(answer.status, 200) << c.query << " " << answer.body;
    EXPECT_EQ(ids_of(body_json(answer)["messages"]), c.ids) << c.query;
  }
  // Rows are written as stored, tool data unprepared.
  const auto tool = body_json(search_messages(db.pool(), "chat_id=c&q=tools"))["messages"][0];
  // The value is a JSON string that holds the stored text, not a nested array; a reader has to
  // parse it a second time.
  EXPECT_EQ(tool["toolResults"], R"([{"tool_call_id":"k","content":"raw"}])");
  EXPECT_EQ(tool["role"], "tool");
}

// All sixty messages share one time, so only the insertion order can sort them. The page of 50
// runs from m59 down to m10 (59 - 49).
TEST(ChatsSearch, PagesDefaultToFifty) {
  ChatsDb db;
  db.chat("c");
  for (int i = 0; i < 60; ++i) {
    db.message({.id = "m" + std::to_string(i), .chat_id = "c", .content = "x", .created_at = 7});
  }
  const auto messages = body_json(search_messages(db.pool(), "chat_id=c"))["messages"];
  ASSERT_EQ(messages.size(), 50u);
  EXPECT_EQ(messages[0]["id"], "m59") << "same second: newest insertion first";
  EXPECT_EQ(messages[49]["id"], "m10");
}

// A repeated key is refused for q and chat_id as well as for the numbers, even when both values
// are equal.
TEST(ChatsSearch, UnreadableQueriesAreRefused) {
  ChatsDb db;
  struct Case {
    std::string_view query;
    std::string_view body;
  };
  const Case cases[] = {
      {"limit=abc", "Failed to deserialize query string: invalid digit found in string"},
      {"offset=", "Failed to deserialize query string: cannot parse integer from empty string"},
      {"limit=1&limit=1", "Failed to deserialize query string: duplicate field `limit`"},
      {"q=a&q=b", "Failed to deserialize query string: duplicate field `q`"},
      {"chat_id=a&chat_id=a", "Failed to deserialize query string: duplicate field `chat_id`"},
  };
  for (const auto& c : cases) {
    const auto answer = search_messages(db.pool(), c.query);
    EXPECT_EQ(answer.status, 400) << c.query;
    EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(answer.body, c.body) << c.query;
  }
}

// Fills chat "c" with both sources of a tool output: the tool_results of tool messages and the
// toolCalls in assistant metadata. Several rows are malformed or nearly match, so a lookup has to
// pass over them without failing. GoogleTest builds a new fixture for each test, so changes made
// to the rows by one test do not reach another.
class ChatsToolOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.chat("c");
    db_.chat("other");
    // Results of tool messages. "call_1" is a prefix of "call_10", whose row comes first.
    tool("r1", R"([{"tool_call_id":"call_10","content":"ten"}])");
    tool("r2", R"([{"tool_call_id":"x","content":"no"},{"tool_call_id":"call_1","content":"one","is_error":true}])");
    // The content of "arr" is not a string, so its output comes back empty while its error flag is
    // kept.
    tool("r3", R"([{"tool_call_id":"arr","content":["a"],"is_error":true},{"tool_call_id":"plain","content":"p"}])");
    // Contains the id as text but cannot be parsed; the lookup must go on to the metadata of a1.
    tool("r4", "not json but mentions meta_only");
    // An object in place of the array is skipped, so "obj" is answered from the metadata of a3.
    tool("r5", R"({"tool_call_id":"obj","content":"object, not array"})");
    db_.message({.id = "elsewhere",
                 .chat_id = "other",
                 .role = "tool",
                 .content = "",
                 .tool_results = R"([{"tool_call_id":"foreign","content":"not this chat"}])"});
    // Calls kept in assistant metadata.
    reply("a0", "{not json");
    reply("a1", R"({"toolCalls":[{"id":"meta_only","output":"from metadata","status":"error"}]})");
    // Here toolCalls is an object and not an array, so "obj_calls" is not found.
    reply("a2", R"({"toolCalls":{"id":"obj_calls"}})");
    // The status "Error" does not count as an error: only the lower-case "error" of a1 sets the
    // flag. "nooutput" has no output member and answers an empty one.
    reply("a3", R"({"toolCalls":[{"id":"obj","output":"meta obj","status":"Error"},{"id":"nooutput"}]})");
    // Metadata of a user message is not consulted, so "userside" stays unfound.
    db_.message({.id = "u",
                 .chat_id = "c",
                 .role = "user",
                 .content = "",
                 .metadata = R"({"toolCalls":[{"id":"userside","output":"never"}]})"});
  }

  void tool(const std::string& id, const std::string& results) {
    db_.message({.id = id, .chat_id = "c", .role = "tool", .content = "", .tool_results = results});
  }
  void reply(const std::string& id, const std::string& metadata) {
    db_.message({.id = id, .chat_id = "c", .role = "assistant", .content = "", .metadata = metadata});
  }

  ChatsDb db_;
};

// Stored results are tried first and metadata second, both within the given chat and by exact id,
// so call_1 must not take the output of call_10. An unknown call answers 200 with an empty output
// and no error, the same body as a known call without output such as "nooutput".
TEST_F(ChatsToolOutput, FindsTheExactCallInResultsThenInMetadata) {
  struct Case {
    std::string_view chat;
    std::string_view call;
    std::string_view body;
  };
  const Case cases[] = {
      {"c", "call_10", R"({"isError":false,"output":"ten"})"},
      {"c", "call_1", R"({"isError":true,"output":"one"})"},
      {"c", "arr", R"({"isError":true,"output":""})"},
      {"c", "plain", R"({"isError":false,"output":"p"})"},
      {"c", "meta_only", R"({"isError":true,"output":"from metadata"})"},
      {"c", "obj", R"({"isError":false,"output":"meta obj"})"},
      {"c", "nooutput", R"({"isError":false,"output":""})"},
      {"c", "obj_calls", R"({"isError":false,"output":""})"},
      {"c", "userside", R"({"isError":false,"output":""})"},
      {"c", "CALL_1", R"({"isError":false,"output":""})"},
      {"c", "foreign", R"({"isError":false,"output":""})"},
      {"c", "nowhere", R"({"isError":false,"output":""})"},
      {"other", "foreign", R"({"isError":false,"output":"not this chat"})"},
      {"nochat", "call_1", R"({"isError":false,"output":""})"},
  };
  for (const auto& c : cases) {
    const auto answer = tool_output(db_.pool(), c.chat, c.call);
    EXPECT_EQ(answer.status, 200) << c.call;
    EXPECT_EQ(answer.body, c.body) << c.chat << "/" << c.call;
  }
}

// The metadata search covers the hundred latest messages of the chat. Moving a1 back to time 1 and
// adding a hundred messages at 5000 pushes it out of that window, so "meta_only" is no longer
// found, while "call_1" still is.
TEST_F(ChatsToolOutput, OnlyTheLatestHundredMessagesAreSearchedInMetadata) {
  db_.exec("UPDATE chat_messages SET created_at = 1 WHERE id = 'a1'");
  for (int i = 0; i < 100; ++i) {
    db_.message({.id = "later" + std::to_string(i), .chat_id = "c", .content = "", .created_at = 5000});
  }
  EXPECT_EQ(tool_output(db_.pool(), "c", "meta_only").body, R"({"isError":false,"output":""})");
  EXPECT_EQ(tool_output(db_.pool(), "c", "call_1").body, R"({"isError":true,"output":"one"})")
      << "stored results are not limited to the latest messages";
}

}  // namespace
}  // namespace vexo::server::handlers::chats
