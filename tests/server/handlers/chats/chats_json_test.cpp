// Message JSON and the preparation of stored tool data for display.
#include "server/handlers/chats/chats_json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vexo::server::handlers::chats {
namespace {

using db::queries::ChatMessage;

// The role is exactly "assistant", the one value that prepare_messages acts on. A test for another
// role has to overwrite it afterwards.
ChatMessage json_reply(std::string content, std::optional<std::string> tool_calls,
                       std::optional<std::string> metadata = std::nullopt) {
  ChatMessage m;
  m.id = "r";
  m.chat_id = "c";
  m.role = "assistant";
  m.content = std::move(content);
  m.tool_calls = std::move(tool_calls);
  m.metadata = std::move(metadata);
  return m;
}

// The results stay raw JSON text, as in the column, so a test can spread the results of one reply
// over several messages.
ChatMessage json_tool_message(std::string results) {
  ChatMessage m;
  m.id = "t";
  m.chat_id = "c";
  m.role = "tool";
  m.tool_results = std::move(results);
  return m;
}

TEST(ChatsJson, MessageHasAllTenKeysSortedWithNullsAndJsonColumnsAsStrings) {
  ChatMessage bare;
  bare.id = "m";
  bare.chat_id = "c";
  bare.role = "user";
  bare.content = "hi \"there\"";
  bare.created_at = 5;
  // Comparing the dumped text fixes both the key order and the presence of each null: an absent
  // value must appear as null and may not be left out.
  EXPECT_EQ(message_json(bare).dump(),
            R"({"chatId":"c","content":"hi \"there\"","createdAt":5,"dayMarker":null,"id":"m","metadata":null,)"
            R"("role":"user","tokenEstimate":null,"toolCalls":null,"toolResults":null})");

  ChatMessage full = bare;
  full.metadata = R"({"a":1})";
  full.day_marker = "2024-05-01";
  full.tool_calls = R"([{"id":"x"}])";
  full.tool_results = "[]";
  full.token_estimate = 12;
  const auto json = message_json(full);
  // These comparisons are with strings, so they would fail if a column were parsed into an array
  // or object. Even the "[]" of the tool results stays a two-character string.
  EXPECT_EQ(json["metadata"], R"({"a":1})");
  EXPECT_EQ(json["toolCalls"], R"([{"id":"x"}])");
  EXPECT_EQ(json["toolResults"], "[]");
  EXPECT_EQ(json["dayMarker"], "2024-05-01");
  EXPECT_EQ(json["tokenEstimate"], 12);
  EXPECT_EQ(message_list_json({bare, full}).size(), 2u);
  // An empty list must give an array, not null, which is what a JSON value that was never filled
  // would print.
  EXPECT_EQ(message_list_json({}).dump(), "[]");
}

TEST(ChatsJson, DefaultBlocksPutTheTextFirstThenEveryCall) {
  // The second argument is the number of calls, and the indexes run from 0 up to one less. Empty
  // text yields no text block at all, so the first tool block then leads the list.
  EXPECT_EQ(default_content_blocks("hello", 2).dump(),
            R"([{"text":"hello","type":"text"},{"toolCallIndex":0,"type":"tool"},{"toolCallIndex":1,"type":"tool"}])");
  EXPECT_EQ(default_content_blocks("", 2).dump(),
            R"([{"toolCallIndex":0,"type":"tool"},{"toolCallIndex":1,"type":"tool"}])");
  EXPECT_EQ(default_content_blocks("", 0).dump(), "[]");
}

// One reply prepared next to the given tool messages; its metadata afterwards (nothing when absent).
std::optional<std::string> json_prepared(ChatMessage reply, std::vector<std::string> results = {}) {
  std::vector<ChatMessage> list;
  // The tool messages go in first and the reply last, so back() is the reply whatever the number
  // of results.
  for (auto& r : results) list.push_back(json_tool_message(std::move(r)));
  list.push_back(std::move(reply));
  // The list is changed in place, so the outcome is read from the reply itself.
  prepare_messages(list);
  return list.back().metadata;
}

TEST(ChatsJson, ReplyIsRebuiltFromItsStoredToolCalls) {
  // The first input is an object with "path" before "n", the second a plain string. In the rebuilt
  // metadata the object becomes text with its keys sorted, so "n" leads, while the string is taken
  // over without a second pair of quotes.
  const std::string two_calls =
      R"([{"id":"a","name":"read","input":{"path":"x","n":1}},{"id":"b","name":"run","input":"ls -l"}])";
  struct Case {
    std::string name;
    ChatMessage reply;
    std::vector<std::string> results;
    std::optional<std::string> metadata;
  };
  // The input always ends up as a string: 1 becomes "1" and a missing input becomes "null". An
  // element that is not an object still gets an entry with empty id and name, so that each
  // toolCallIndex keeps pointing at the right call. In the case with two results per id, "a" is
  // first an error and then has no is_error, so it ends as complete, while "b" goes the other way.
  // Stored blocks are used only when they form an array, and an empty array counts as one.
  const Case cases[] = {
      {"no result known: complete; default blocks with the text first",
       json_reply("Let me look.", two_calls),
       {},
       R"({"contentBlocks":[{"text":"Let me look.","type":"text"},{"toolCallIndex":0,"type":"tool"},)"
       R"({"toolCallIndex":1,"type":"tool"}],"toolCalls":[{"id":"a","input":"{\"n\":1,\"path\":\"x\"}","name":"read",)"
       R"("status":"complete"},{"id":"b","input":"ls -l","name":"run","status":"complete"}]})"},
      {"is_error true marks error; false, missing or not boolean stays complete",
       json_reply("", R"([{"id":"a","name":"n","input":1},{"id":"b","name":"n"},{"id":"c"},{"id":"d"}])"),
       {R"([{"tool_call_id":"a","content":"boom","is_error":true},{"tool_call_id":"b","is_error":false}])",
        R"( [{"tool_call_id":"c","content":"ok"},{"tool_call_id":"d","is_error":"true"}] )"},
       R"({"contentBlocks":[{"toolCallIndex":0,"type":"tool"},{"toolCallIndex":1,"type":"tool"},)"
       R"({"toolCallIndex":2,"type":"tool"},{"toolCallIndex":3,"type":"tool"}],"toolCalls":[)"
       R"({"id":"a","input":"1","name":"n","status":"error"},{"id":"b","input":"null","name":"n","status":"complete"},)"
       R"({"id":"c","input":"null","name":"","status":"complete"},{"id":"d","input":"null","name":"","status":"complete"}]})"},
      {"the later result for an id decides, across messages",
       json_reply("", R"([{"id":"a","name":"n","input":null},{"id":"b","name":"n","input":null}])"),
       {R"([{"tool_call_id":"a","is_error":true},{"tool_call_id":"b"}])",
        R"([{"tool_call_id":"a"},{"tool_call_id":"b","is_error":true}])"},
       R"({"contentBlocks":[{"toolCallIndex":0,"type":"tool"},{"toolCallIndex":1,"type":"tool"}],"toolCalls":[)"
       R"({"id":"a","input":"null","name":"n","status":"complete"},{"id":"b","input":"null","name":"n","status":"error"}]})"},
      {"elements that are not objects, ids and names that are not strings",
       json_reply("", R"([7,{"id":3,"name":["x"],"input":[1,2]}])"),
       {},
       R"({"contentBlocks":[{"toolCallIndex":0,"type":"tool"},{"toolCallIndex":1,"type":"tool"}],"toolCalls":[)"
       R"({"id":"","input":"null","name":"","status":"complete"},{"id":"","input":"[1,2]","name":"","status":"complete"}]})"},
      {"stored blocks: every text block carries the whole content, others are copied, other members dropped",
       json_reply("All of it", R"([{"id":"a","name":"n","input":"q"}])",
                  R"({"contentBlocks":[{"type":"text","extra":1},{"type":"tool","toolCallIndex":0},{"type":"text"},)"
                  R"({"type":"image","src":"x"}],"note":"dropped"})"),
       {},
       R"({"contentBlocks":[{"text":"All of it","type":"text"},{"toolCallIndex":0,"type":"tool"},)"
       R"({"text":"All of it","type":"text"},{"src":"x","type":"image"}],"toolCalls":[)"
       R"({"id":"a","input":"q","name":"n","status":"complete"}]})"},
      {"stored empty blocks stay empty",
       json_reply("text", R"([{"id":"a","name":"n","input":"q"}])", R"({"contentBlocks":[]})"),
       {},
       R"({"contentBlocks":[],"toolCalls":[{"id":"a","input":"q","name":"n","status":"complete"}]})"},
      {"blocks that are not an array, or unreadable metadata, give the default blocks",
       json_reply("t", R"([{"id":"a","name":"n","input":"q"}])", R"({"contentBlocks":{"type":"text"}})"),
       {},
       R"({"contentBlocks":[{"text":"t","type":"text"},{"toolCallIndex":0,"type":"tool"}],"toolCalls":[)"
       R"({"id":"a","input":"q","name":"n","status":"complete"}]})"},
      {"unreadable metadata counts as none",
       json_reply("t", R"([{"id":"a","name":"n","input":"q"}])", "{not json"),
       {},
       R"({"contentBlocks":[{"text":"t","type":"text"},{"toolCallIndex":0,"type":"tool"}],"toolCalls":[)"
       R"({"id":"a","input":"q","name":"n","status":"complete"}]})"},
  };
  for (const auto& c : cases) {
    // The reply is passed by value, so preparing it leaves the table entry as it was.
    EXPECT_EQ(json_prepared(c.reply, c.results), c.metadata) << c.name;
  }
}

TEST(ChatsJson, RepliesThatCannotBeRebuiltStayAsStored) {
  struct Case {
    std::string name;
    ChatMessage reply;
  };
  // The first four have a tool call column that yields no calls, the last two have none. In both
  // groups the metadata must come back exactly as stored, even the text that is not JSON: it is
  // neither repaired nor cleared.
  const Case cases[] = {
      {"empty array", json_reply("x", "[]", R"({"keep":true})")},
      {"object instead of array", json_reply("x", R"({"id":"a"})", R"({"keep":true})")},
      {"not JSON", json_reply("x", "[{", R"({"keep":true})")},
      {"empty text", json_reply("x", "", R"({"keep":true})")},
      {"no tool calls, unreadable metadata", json_reply("x", std::nullopt, "{oops")},
      {"no tool calls, no metadata", json_reply("x", std::nullopt)},
  };
  for (const auto& c : cases) {
    // The expected value is the reply's own metadata, which still holds the original because
    // json_prepared works on a copy.
    EXPECT_EQ(json_prepared(c.reply), c.reply.metadata) << c.name;
  }
}

TEST(ChatsJson, MetadataWithToolCallsOnlyLosesTheOutputs) {
  // Calls in the metadata take precedence over the tool call column, so nothing is rebuilt: the
  // text block gets no text, and "z" survives, which a rebuild would drop. Only "output" goes. The
  // element "raw" is no object and passes through. The keys come back sorted because the metadata
  // is parsed and written again.
  const auto reply = json_reply(
      "x", R"([{"id":"a","name":"n","input":"q"}])",
      R"({"toolCalls":[{"id":"a","output":"secret big text","status":"weird"},"raw"],"contentBlocks":[{"type":"text"}],"z":1})");
  // A result that would say "error" is not consulted: the stored status stands.
  EXPECT_EQ(json_prepared(reply, {R"([{"tool_call_id":"a","is_error":true}])"}),
            R"({"contentBlocks":[{"type":"text"}],"toolCalls":[{"id":"a","status":"weird"},"raw"],"z":1})");
  // A toolCalls value that is not an array has no outputs to remove, so the metadata is unchanged.
  EXPECT_EQ(json_prepared(json_reply("x", std::nullopt, R"({"toolCalls":"not a list"})")),
            R"({"toolCalls":"not a list"})");
}

TEST(ChatsJson, OnlyExactAssistantRepliesAreTouched) {
  const std::string calls = R"([{"id":"a","name":"n","input":"q"}])";
  std::vector<ChatMessage> list;
  // "Assistant" with a capital is included because the role is compared exactly.
  for (const char* role : {"user", "system", "Assistant", "tool"}) {
    // This reply could be changed in two ways: its metadata has an output to strip and its column
    // has a call to rebuild from. If any of the four roles were treated as a reply, the comparison
    // at the end would fail.
    ChatMessage m = json_reply("x", calls, R"({"toolCalls":[{"output":"o"}]})");
    m.role = role;
    // The result belongs to call "a" of the same message, so this also shows that a tool message
    // keeps its full output.
    m.tool_results = R"([{"tool_call_id":"a","content":"full output"}])";
    list.push_back(m);
  }
  // The copy has to be taken first, because prepare_messages changes the list itself.
  const auto before = list;
  prepare_messages(list);
  EXPECT_EQ(list, before);
}

}  // namespace
}  // namespace vexo::server::handlers::chats
