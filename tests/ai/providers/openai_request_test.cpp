/*
 * Checks how a ChatRequest becomes the JSON body of a chat completion, without any network.
 * build_chat_completion_body cleans the history, chooses which messages and settings to send and
 * reports how many messages it built and how many orphaned calls it skipped; write_body then turns
 * the value into text. Tests of structure look at the value and its counts, while tests of number
 * format and escaping look at the final text.
 */
#include "ai/providers/openai_request.hpp"

#include <gtest/gtest.h>

namespace vexo::ai::providers::openai {
namespace {

using Json = nlohmann::json;

ChatMessage request_msg(std::string role, std::string content) {
  return ChatMessage{std::move(role), std::move(content), {}, {}, {}};
}

// The calls are given as JSON text and may have the wrong shape, such as an object in place of an
// array, but they must be valid JSON because parse throws otherwise.
ChatMessage request_calls(std::string content, const char* calls) {
  auto m = request_msg("assistant", std::move(content));
  m.tool_calls = Json::parse(calls);
  return m;
}

// The message text is a marker: it appears in none of the expected bodies, which shows that a tool
// message sends its results and not its own content.
ChatMessage request_results(const char* results) {
  auto m = request_msg("tool", "ignored text");
  m.tool_results = Json::parse(results);
  return m;
}

std::string request_body_text(const ChatRequest& request) {
  return write_body(build_chat_completion_body(request, "model-x").value);
}

TEST(OpenAiRequestTest, MinimalRequestSendsOnlyMessagesModelAndStream) {
  ChatRequest request;
  request.messages = {request_msg("user", "hi")};
  EXPECT_EQ(request_body_text(request),
            R"({"messages":[{"content":"hi","role":"user"}],"model":"model-x","stream":true})");
}

// Zero and negative values count as unset and leave their member out. Metadata differs: an empty
// map is still sent as {}, and only an absent one is omitted. The temperature is narrowed to a
// float, whose largest value is about 3.4e38, so 1e39 becomes infinity, which JSON can't express
// and which is written as null.
TEST(OpenAiRequestTest, OptionalMembersFollowTheirSettings) {
  const struct {
    const char* name;
    double temperature;
    std::int32_t max_tokens;
    std::optional<std::map<std::string, std::string>> metadata;
    const char* tail;  // what follows "messages"
  } cases[] = {
      {"unset", 0.0, 0, std::nullopt, R"("model":"model-x","stream":true})"},
      {"negative", -0.5, -1, std::nullopt, R"("model":"model-x","stream":true})"},
      {"narrowed float", 0.7, 4096, std::nullopt,
       R"("model":"model-x","stream":true,"temperature":0.699999988079071})"},
      {"too large for a float", 1e39, 0, std::nullopt, R"("model":"model-x","stream":true,"temperature":null})"},
      {"empty metadata", 0.0, 0, std::map<std::string, std::string>{},
       R"("metadata":{},"model":"model-x","stream":true})"},
      {"metadata", 0.0, 0, std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}},
       R"("metadata":{"a":"1","b":"2"},"model":"model-x","stream":true})"},
  };
  for (const auto& c : cases) {
    ChatRequest request;
    request.temperature = c.temperature;
    request.max_tokens = c.max_tokens;
    request.metadata = c.metadata;
    const std::string text = request_body_text(request);
    // The token limit sorts before "messages", so it belongs to the head and not to the tail. The
    // 4096 is fixed here, so a new row with another positive limit would need this line changed.
    const std::string head =
        c.max_tokens > 0 ? R"({"max_completion_tokens":4096,"messages":[],)" : R"({"messages":[],)";
    EXPECT_EQ(text, head + c.tail) << c.name;
  }
}

// Calls and results are paired by id over the whole history, so a result placed before its call
// still matches. A call counts as answered only if its result can be read: one without content
// leaves the call an orphan, and both disappear. An assistant message that loses all its calls
// survives only if it has text.
TEST(OpenAiRequestTest, CleaningDropsCallsWithoutResultsAndResultsWithoutCalls) {
  const struct {
    const char* name;
    std::vector<ChatMessage> history;
    const char* messages;
    // Counts dropped calls only. In the first row b and the result for zz are both lost, yet the
    // count is 1.
    std::uint32_t skipped;
  } cases[] = {
      {"orphan call and orphan result",
       {request_calls("", R"([{"id":"a","name":"t","input":{}},{"id":"b","name":"t","input":{}}])"),
        request_results(R"([{"tool_call_id":"a","content":"ra"},{"tool_call_id":"zz","content":"lost"}])")},
       R"([{"content":" ","role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"t"},"id":"a","type":"function"}]},{"content":"ra","role":"tool","tool_call_id":"a"}])",
       1},
      {"all calls orphaned and no text: message left out",
       {request_calls("", R"([{"id":"a","name":"t","input":{}},{"id":"b","name":"t","input":{}}])")},
       "[]",
       2},
      {"all calls orphaned with text: text only",
       {request_calls("thinking aloud", R"([{"id":"a","name":"t","input":{}}])")},
       R"([{"content":"thinking aloud","role":"assistant"}])",
       1},
      {"result before its call still matches",
       {request_results(R"([{"tool_call_id":"a","content":"early"}])"),
        request_calls("x", R"([{"id":"a","name":"t","input":{"b":2,"a":[1,{"d":1,"c":2}]}}])")},
       R"([{"content":"early","role":"tool","tool_call_id":"a"},{"content":"x","role":"assistant","tool_calls":[{"function":{"arguments":"{\"a\":[1,{\"c\":2,\"d\":1}],\"b\":2}","name":"t"},"id":"a","type":"function"}]}])",
       0},
      {"calls that are not an array: text only, their results dropped",
       {request_calls("hello", R"({"id":"a","name":"t","input":{}})"),
        request_results(R"([{"tool_call_id":"a","content":"r"}])")},
       R"([{"content":"hello","role":"assistant"}])",
       0},
      {"unreadable results send nothing",
       {request_calls("", R"([{"id":"a","name":"t","input":{}}])"), request_results(R"([{"tool_call_id":"a"}])")},
       "[]",
       1},
      {"error flag and image of a result are not sent",
       {request_calls("", R"([{"id":"a","name":"t","input":null}])"),
        request_results(R"([{"tool_call_id":"a","content":"failed","is_error":true,"image_url":"data:x"}])")},
       R"([{"content":" ","role":"assistant","tool_calls":[{"function":{"arguments":"null","name":"t"},"id":"a","type":"function"}]},{"content":"failed","role":"tool","tool_call_id":"a"}])",
       0},
  };
  for (const auto& c : cases) {
    ChatRequest request;
    request.messages = c.history;
    const auto body = build_chat_completion_body(request, "m");
    // The body is const, and reading a member of a const JSON object requires it to exist;
    // messages is present even when nothing is left to send, as an empty array.
    EXPECT_EQ(body.value["messages"].dump(), c.messages) << c.name;
    EXPECT_EQ(body.skipped_orphans, c.skipped) << c.name;
  }
}

// Eight messages go in and two come out. Empty texts are dropped, and "developer", "function" and
// the capitalised "User" are dropped despite having text, so roles are matched exactly.
TEST(OpenAiRequestTest, RolesAndEmptyTextsDecideWhatIsSent) {
  auto images_none = request_msg("user", "");
  // A list of images that is present but empty still selects the form with content parts, so the
  // message is sent with an empty array, whereas the same message without a list is left out.
  images_none.images = std::vector<ImageContent>{};
  auto image_only = request_msg("user", "");
  image_only.images = std::vector<ImageContent>{{"image/gif", "R0lG"}};
  ChatRequest request;
  request.messages = {request_msg("user", ""),
                      images_none,
                      image_only,
                      request_msg("system", ""),
                      request_msg("developer", "d"),
                      request_msg("function", "f"),
                      request_msg("User", "u"),
                      request_msg("assistant", "")};
  const auto body = build_chat_completion_body(request, "m");
  EXPECT_EQ(
      body.value["messages"].dump(),
      R"([{"content":[],"role":"user"},{"content":[{"image_url":{"detail":null,"url":"data:image/gif;base64,R0lG"},"type":"image_url"}],"role":"user"}])");
  // The count is taken after the dropping, so it matches the array that is sent and not the
  // history.
  EXPECT_EQ(body.message_count, 2u);
}

TEST(OpenAiRequestTest, TextFormEscapesOnlyQuotesBackslashesAndControlCharacters) {
  ChatRequest request;
  request.messages = {request_msg("user", "é \"q\" \\ \x01\t\n"), request_msg("user", "bad \xff byte")};
  const std::string text = request_body_text(request);
  EXPECT_NE(text.find(R"("content":"é \"q\" \\ \u0001\t\n")"), std::string::npos) << text;
  EXPECT_NE(text.find("\"content\":\"bad \xEF\xBF\xBD byte\""), std::string::npos) << text;
}

}  // namespace
}  // namespace vexo::ai::providers::openai
