/*
 * Pins the JSON body that build_request_body makes from a ChatRequest by comparing dumped text.
 * One test covers a full conversation with all top-level members; the others vary the turns, the
 * image URLs and the optional members one at a time. The comparisons depend on nlohmann::json
 * writing object keys in sorted order, so the expected strings list keys alphabetically whatever
 * order the input used.
 */
#include "ai/providers/gemini_request.hpp"

#include <gtest/gtest.h>

namespace vexo::ai::providers::gemini {
namespace {

using nlohmann::json;

ChatMessage user_message(std::string text, std::vector<ImageContent> images = {}) {
  ChatMessage m{"user", std::move(text), std::nullopt, std::nullopt, std::nullopt};
  // Without images the field stays unset instead of holding an empty list.
  if (!images.empty()) m.images = std::move(images);
  return m;
}
// A null calls pointer leaves tool_calls unset. The text is parsed as is, so a case can also store
// a shape that the builder cannot read.
ChatMessage assistant_message(std::string text, const char* calls = nullptr) {
  ChatMessage m{"assistant", std::move(text), std::nullopt, std::nullopt, std::nullopt};
  if (calls) m.tool_calls = json::parse(calls);
  return m;
}
ChatMessage tool_message(const char* results, std::string text = "") {
  return ChatMessage{"tool", std::move(text), std::nullopt, std::nullopt, json::parse(results)};
}

TEST(GeminiRequestTest, RichConversationGoldenBody) {
  ChatRequest request;
  request.system = "You are helpful.";
  // The static system text, the metadata and the thinking switch are set but have no counterpart
  // in the expected body.
  request.static_system = "You are";
  request.metadata = std::map<std::string, std::string>{{"k", "v"}};
  request.thinking = true;
  request.temperature = 0.5;
  request.max_tokens = 4096;
  // The schema is reduced on the way out: minLength and additionalProperties disappear, and type
  // names are upper-cased, so "string" becomes "STRING".
  request.tools = {{"read_file", "Reads a file",
                    json::parse(R"({"type":"object","properties":{"path":{"type":"string","minLength":1}},
                                    "required":["path"],"additionalProperties":false})")}};
  // Call c2 has no result and is left out of the model turn. Result zz matches no call, so it is
  // sent under the name "unknown" and its error flag is not. "Thanks" joins the turn that carries
  // the tool results. The positional call c3 has a list as input, which becomes empty args, and
  // the system message is not sent as a turn.
  request.messages = {
      user_message("Look at this", {{"image/png", "iVBOR"}}),
      assistant_message("Checking.", R"([{"id":"c1","name":"screenshot","input":{"b":1,"a":"x"}},
                                         {"id":"c2","name":"never_answered","input":{}}])"),
      tool_message(R"([{"tool_call_id":"c1","content":"done","image_url":"data:image/jpeg;base64,/9j/AA"},
                       {"tool_call_id":"zz","content":"orphan","is_error":true}])"),
      user_message("Thanks"),
      assistant_message("", R"([["c3","list",[1,2]]])"),
      tool_message(R"([{"tool_call_id":"c3","content":"[]"}])"),
      {"system", "not sent", std::nullopt, std::nullopt, std::nullopt},
  };

  // The arguments arrive as b, a and are expected as a, b because of the key sorting.
  const std::string expected =
      R"({"contents":[)"
      R"({"parts":[{"text":"Look at this"},{"inlineData":{"data":"iVBOR","mimeType":"image/png"}}],"role":"user"},)"
      R"({"parts":[{"text":"Checking."},{"functionCall":{"args":{"a":"x","b":1},"name":"screenshot"}}],)"
      R"("role":"model"},)"
      R"({"parts":[{"functionResponse":{"name":"screenshot","response":{"result":"done"}}},)"
      R"({"inlineData":{"data":"/9j/AA","mimeType":"image/jpeg"}},)"
      R"({"functionResponse":{"name":"unknown","response":{"result":"orphan"}}},{"text":"Thanks"}],"role":"user"},)"
      R"({"parts":[{"functionCall":{"args":{},"name":"list"}}],"role":"model"},)"
      R"({"parts":[{"functionResponse":{"name":"list","response":{"result":"[]"}}}],"role":"user"}],)"
      R"("generationConfig":{"maxOutputTokens":4096,"temperature":0.5},)"
      R"("system_instruction":{"parts":[{"text":"You are helpful."}]},)"
      R"("tools":[{"functionDeclarations":[{"description":"Reads a file","name":"read_file",)"
      R"("parameters":{"properties":{"path":{"type":"STRING"}},"required":["path"],"type":"OBJECT"}}]}]})";
  EXPECT_EQ(build_request_body(request).dump(), expected);
}

// User and model turns must alternate and begin with the user, so neighbours with the same role
// are merged and a conversation opened by the model gets a "Continue." user turn in front.
TEST(GeminiRequestTest, ConversationBecomesAlternatingContents) {
  // Dropping comes before merging: the unanswered call c9 leaves its assistant message without
  // parts, so "a" and "b" end up in one user turn. Call names are looked up across the whole
  // conversation, which is why a result can precede the call "late". Stored calls that are not a
  // list, or results with a string flag, are skipped. The tool message's own text is not sent
  // either, and images on an assistant message are ignored.
  const struct {
    const char* name;
    std::vector<ChatMessage> messages;
    const char* contents;
  } cases[] = {
      {"empty conversation", {}, "[]"},
      {"opens with the model",
       {assistant_message("Hi"), user_message("Yo")},
       R"([{"parts":[{"text":"Continue."}],"role":"user"},{"parts":[{"text":"Hi"}],"role":"model"},)"
       R"({"parts":[{"text":"Yo"}],"role":"user"}])"},
      {"empty user message is dropped; images alone make a content",
       {user_message(""), user_message("", {{"image/png", "A"}, {"image/gif", "B"}})},
       R"([{"parts":[{"inlineData":{"data":"A","mimeType":"image/png"}},)"
       R"({"inlineData":{"data":"B","mimeType":"image/gif"}}],"role":"user"}])"},
      {"unanswered call leaves no model turn and the user turns merge",
       {user_message("a"), assistant_message("", R"([{"id":"c9","name":"x","input":{}}])"), user_message("b")},
       R"([{"parts":[{"text":"a"},{"text":"b"}],"role":"user"}])"},
      {"two results and the following user text share one turn",
       {user_message("go"), assistant_message("", R"([{"id":"1","name":"f","input":{}},{"id":"2","name":"g",
                                                      "input":"not an object"}])"),
        tool_message(R"([{"tool_call_id":"1","content":"r1"},{"tool_call_id":"2","content":"r2"}])"),
        user_message("next")},
       R"([{"parts":[{"text":"go"}],"role":"user"},)"
       R"({"parts":[{"functionCall":{"args":{},"name":"f"}},{"functionCall":{"args":{},"name":"g"}}],"role":"model"},)"
       R"({"parts":[{"functionResponse":{"name":"f","response":{"result":"r1"}}},)"
       R"({"functionResponse":{"name":"g","response":{"result":"r2"}}},{"text":"next"}],"role":"user"}])"},
      {"call name is found in a later assistant message too",
       {tool_message(R"([{"tool_call_id":"L","content":"r"}])"), assistant_message("ok", R"([{"id":"L","name":"late",
                                                                                              "input":{}}])")},
       R"([{"parts":[{"functionResponse":{"name":"late","response":{"result":"r"}}}],"role":"user"},)"
       R"({"parts":[{"text":"ok"},{"functionCall":{"args":{},"name":"late"}}],"role":"model"}])"},
      {"consecutive assistant turns merge",
       {user_message("q"), assistant_message("one"), assistant_message("two")},
       R"([{"parts":[{"text":"q"}],"role":"user"},{"parts":[{"text":"one"},{"text":"two"}],"role":"model"}])"},
      {"unreadable stored calls and results are skipped, the rest is sent",
       {user_message("q"), assistant_message("a", R"({"id":"1","name":"f","input":{}})"),
        tool_message(R"([{"tool_call_id":"1","content":"r","is_error":"yes"}])", "tool text")},
       R"([{"parts":[{"text":"q"}],"role":"user"},{"parts":[{"text":"a"}],"role":"model"}])"},
      {"only the fields of each role are read",
       {ChatMessage{"user", "u", std::nullopt, json::parse(R"([{"id":"1","name":"f","input":{}}])"),
                    json::parse(R"([{"tool_call_id":"1","content":"r"}])")},
        ChatMessage{"assistant", "a", std::vector<ImageContent>{{"image/png", "X"}}, std::nullopt, std::nullopt}},
       R"([{"parts":[{"text":"u"}],"role":"user"},{"parts":[{"text":"a"}],"role":"model"}])"},
  };
  for (const auto& c : cases) {
    ChatRequest request;
    request.messages = c.messages;
    EXPECT_EQ(build_request_body(request).at("contents").dump(), c.contents) << c.name;
  }
}

TEST(GeminiRequestTest, ToolResultImagesBecomeInlineData) {
  // A data URL is split at its first comma, so "/9j/4A,B" keeps the second comma in its data. A
  // trailing ";base64" is removed from the type, while ";charset=x" stays and an empty type
  // remains empty. A URL without the data prefix, or without a comma, is passed whole as the data
  // with type image/png.
  const struct {
    const char* url;
    const char* inline_data;
  } cases[] = {
      {"data:image/jpeg;base64,/9j/4A,B", R"({"data":"/9j/4A,B","mimeType":"image/jpeg"})"},
      {"data:image/png,AAAA", R"({"data":"AAAA","mimeType":"image/png"})"},
      {"data:image/webp;charset=x,QQ", R"({"data":"QQ","mimeType":"image/webp;charset=x"})"},
      {"data:;base64,QQ", R"({"data":"QQ","mimeType":""})"},
      {"https://example.test/shot.jpg", R"({"data":"https://example.test/shot.jpg","mimeType":"image/png"})"},
      {"data:image/png;base64", R"({"data":"data:image/png;base64","mimeType":"image/png"})"},
  };
  for (const auto& c : cases) {
    ChatRequest request;
    json results = json::array({json{{"tool_call_id", "1"}, {"content", "r"}, {"image_url", c.url}}});
    // The matching call gives the conversation a model turn, which puts the tool result in the
    // third content, at index 2.
    request.messages = {user_message("q"), assistant_message("", R"([{"id":"1","name":"f","input":{}}])"),
                        ChatMessage{"tool", "", std::nullopt, std::nullopt, results}};
    const json parts = build_request_body(request).at("contents").at(2).at("parts");
    // Part 0 is the function response and part 1 the image taken from the same result.
    ASSERT_EQ(parts.size(), 2u) << c.url;
    EXPECT_EQ(parts.at(1).at("inlineData").dump(), c.inline_data) << c.url;
  }
}

TEST(GeminiRequestTest, OptionalTopLevelMembers) {
  // Temperature and token limit are written only when greater than zero, so 0.0 and -5 are both
  // left out, and generationConfig disappears when neither remains. The contents member is present
  // even when it is an empty list.
  const struct {
    double temperature;
    std::int32_t max_tokens;
    std::string system;
    bool with_tool;
    const char* expected;
  } cases[] = {
      {0.0, 0, "", false, R"({"contents":[]})"},
      {0.7, 0, "", false, R"({"contents":[],"generationConfig":{"temperature":0.7}})"},
      {-1.0, -5, "", false, R"({"contents":[]})"},
      {0.0, 150, "sys", false,
       R"({"contents":[],"generationConfig":{"maxOutputTokens":150},"system_instruction":{"parts":[{"text":"sys"}]}})"},
      {0.0, 0, "", true,
       R"({"contents":[],"tools":[{"functionDeclarations":[{"description":"","name":"t",)"
       R"("parameters":{"type":"OBJECT"}}]}]})"},
  };
  for (const auto& c : cases) {
    ChatRequest request;
    request.temperature = c.temperature;
    request.max_tokens = c.max_tokens;
    request.system = c.system;
    // json() is null rather than an empty object; such a schema is expected to become
    // {"type":"OBJECT"}.
    if (c.with_tool) request.tools = {{"t", "", json()}};
    EXPECT_EQ(build_request_body(request).dump(), c.expected);
  }
}

}  // namespace
}  // namespace vexo::ai::providers::gemini
