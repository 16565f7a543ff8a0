/*
 * Checks the JSON body that build_request_body writes for a ChatRequest, from one whole-body
 * comparison to tables that probe a single rule. Small builders make the messages, and body_of
 * parses the result for tests that compare values; tests that need the written text call
 * build_request_body directly. Each table row gets a fresh request, so rows do not affect each
 * other. Rules overlap in the expected values: a tool call needs a matching result to be sent at
 * all, and cache markers appear in tests about other things.
 */
#include "ai/providers/anthropic_request.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vexo::ai::providers::anthropic {
namespace {

using nlohmann::json;

ChatMessage msg(std::string role, std::string content) {
  ChatMessage m;
  m.role = std::move(role);
  m.content = std::move(content);
  return m;
}

// Stores the calls as raw JSON without checking their shape, so a case can also pass an object
// instead of a list, or a call written as an array.
ChatMessage assistant_calls(std::string content, json calls) {
  ChatMessage m = msg("assistant", std::move(content));
  m.tool_calls = std::move(calls);
  return m;
}

// The fixed content text stands in no expected body, so an exact comparison fails if a tool
// message's own content is sent.
ChatMessage tool_results(json results) {
  ChatMessage m = msg("tool", "ignored content");
  m.tool_results = std::move(results);
  return m;
}

// Parsing loses member order and spacing, because nlohmann::json keeps object members sorted by
// key. Call build_request_body directly where the written text matters.
json body_of(const ChatRequest& request, std::string_view model = "model-test") {
  return json::parse(build_request_body(request, model).json);
}

// Compares the written text byte by byte, so member order counts: the request's own members have a
// fixed order, while keys inside tool inputs and schema properties come out sorted, as with z and
// a in mode.
TEST(AnthropicRequestTest, RichConversationGivesTheExactBody) {
  ChatRequest request;
  // static_system is an exact prefix of system, so the text splits there: the prefix becomes a
  // block with a cache marker, and the rest follows in a block without one.
  request.system = "STATIC part.\nDynamic part.";
  request.static_system = "STATIC part.\n";
  request.temperature = 0.7;                                                // never sent by this provider
  request.metadata = std::map<std::string, std::string>{{"trace", "t-1"}};  // neither is this
  request.max_tokens = 4096;
  request.thinking = true;

  ChatMessage look = msg("user", "Look at this");
  look.images = std::vector<ImageContent>{{"image/png", "iVBOR"}};
  // Eight messages go in and six come out: the system message moves into the system text and the
  // moderator message is dropped. The call orphan has no result and the result nobody_asked has no
  // call, so both vanish while their neighbours stay. call_2 is an array read by position as id,
  // name and input.
  request.messages = {
      msg("system", "Extra rule."),
      look,
      assistant_calls("Let me check.", json::parse(R"([
          {"id":"call_1","name":"read_file","input":{"path":"a.txt","mode":{"z":1,"a":2}}},
          {"id":"orphan","name":"never_answered","input":{}}])")),
      tool_results(json::parse(R"([
          {"tool_call_id":"call_1","content":"file body","image_url":"data:image/jpeg;base64,QUJD"},
          {"tool_call_id":"nobody_asked","content":"dropped"}])")),
      assistant_calls("", json::parse(R"([["call_2","run",{"cmd":"ls"}]])")),
      tool_results(json::parse(R"([{"tool_call_id":"call_2","content":"boom","is_error":true}])")),
      msg("user", "Thanks \"quoted\"\n\tnext \xC3\xA9"),
      msg("moderator", "not a role this API knows"),
  };
  // The schema is rebuilt, not copied: additionalProperties is left out and the non-string 3
  // disappears from required. A schema that is not an object becomes a bare object type.
  request.tools = {
      {"read_file", "Reads a file",
       json::parse(R"({"type":"object","properties":{"path":{"type":"string","description":"p"}},
                       "required":["path",3],"additionalProperties":false})")},
      {"run", "", json("not an object")},
  };

  const RequestBody body = build_request_body(request, "model-test");

  // Two fixed markers (last tool, system prefix) leave room for two message markers; the newest message is
  // plain text, so only the one before it carries one.
  const std::string expected =
      R"({"model":"model-test","max_tokens":4096,"messages":[)"
      R"({"role":"user","content":[{"type":"text","text":"Look at this"},)"
      R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBOR"}}]},)"
      R"({"role":"assistant","content":[{"type":"text","text":"Let me check."},)"
      R"({"type":"tool_use","id":"call_1","name":"read_file","input":{"mode":{"a":2,"z":1},"path":"a.txt"}}]},)"
      R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"call_1","content":[)"
      R"({"type":"text","text":"file body"},)"
      R"({"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"QUJD"}}]}]},)"
      R"({"role":"assistant","content":[{"type":"tool_use","id":"call_2","name":"run","input":{"cmd":"ls"}}]},)"
      R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"call_2","content":"boom","is_error":true,)"
      R"("cache_control":{"type":"ephemeral"}}]},)"
      "{\"role\":\"user\",\"content\":\"Thanks \\\"quoted\\\"\\n\\tnext \xC3\xA9\"}],"
      R"("system":[{"text":"STATIC part.\n","type":"text","cache_control":{"type":"ephemeral"}},)"
      R"({"text":"Dynamic part.\n\nExtra rule.","type":"text"}],)"
      R"("tools":[{"name":"read_file","description":"Reads a file","input_schema":{"type":"object",)"
      R"("properties":{"path":{"description":"p","type":"string"}},"required":["path"]}},)"
      R"({"name":"run","description":"","input_schema":{"type":"object"},"cache_control":{"type":"ephemeral"}}],)"
      R"("stream":true,"thinking":{"type":"enabled","budget_tokens":4095}})";
  EXPECT_EQ(body.json, expected);
  EXPECT_EQ(body.model, "model-test");
  EXPECT_EQ(body.message_count, 6u);
}

// A model set on the request wins over the argument. An empty messages list is still written,
// while system, tools and thinking are left out.
TEST(AnthropicRequestTest, EmptyRequestSendsOnlyTheFixedMembers) {
  ChatRequest request;
  request.model = "model-own";
  EXPECT_EQ(build_request_body(request, "model-test").json,
            R"({"model":"model-own","max_tokens":8192,"messages":[],"stream":true})");
}

// Zero or negative max_tokens selects a default: 8192, or 16384 with thinking. The budget is the
// smaller of 10000 and max_tokens - 1, and thinking is dropped if that falls below 1024. So 1024
// would give 1023 and sends no thinking, 1025 gives 1024, and from 10001 upward the budget stays
// at 10000.
TEST(AnthropicRequestTest, MaxTokensAndThinkingBudget) {
  const struct {
    std::int32_t max_tokens;
    bool thinking;
    std::int32_t sent_max;
    std::optional<std::int32_t> budget;  // absent: no "thinking" member
  } cases[] = {
      {0, false, 8192, std::nullopt},   {-1, false, 8192, std::nullopt}, {0, true, 16384, 10000},
      {-5, true, 16384, 10000},         {1, false, 1, std::nullopt},     {1, true, 1, std::nullopt},
      {1024, true, 1024, std::nullopt}, {1025, true, 1025, 1024},        {4096, true, 4096, 4095},
      {10000, true, 10000, 9999},       {10001, true, 10001, 10000},     {64000, true, 64000, 10000},
  };
  for (const auto& c : cases) {
    ChatRequest request;
    request.max_tokens = c.max_tokens;
    request.thinking = c.thinking;
    const json body = body_of(request);
    SCOPED_TRACE(std::to_string(c.max_tokens) + (c.thinking ? " thinking" : ""));
    EXPECT_EQ(body["max_tokens"], c.sent_max);
    if (c.budget) {
      EXPECT_EQ(body["thinking"],
                json::parse(R"({"type":"enabled","budget_tokens":)" + std::to_string(*c.budget) + "}"));
      // Both values come from the table, and the checks above tie them to the body: a sent budget
      // must stay strictly below max_tokens.
      EXPECT_LT(*c.budget, c.sent_max);
    } else {
      EXPECT_FALSE(body.contains("thinking"));
    }
  }
}

// System messages are joined to request.system with a blank line first, and only then is the
// prefix looked for, which is why the last row splits although request.system is empty. An empty
// message still adds its separator after existing text, but on its own it gives no system member.
TEST(AnthropicRequestTest, SystemTextFoldingAndPrefixSplit) {
  // Shared by the rows whose prefix cannot split the text because it differs, is too long or is
  // empty; the whole text is then one marked block.
  const json cached_whole =
      json::parse(R"([{"text":"PREFIX rest","type":"text","cache_control":{"type":"ephemeral"}}])");
  const struct {
    std::string system;
    std::string prefix;
    std::vector<std::string> system_messages;
    std::optional<json> expected;  // absent: no "system" member
  } cases[] = {
      {"", "", {}, std::nullopt},
      {"", "", {""}, std::nullopt},
      {"", "", {"only"}, json::parse(R"([{"text":"only","type":"text","cache_control":{"type":"ephemeral"}}])")},
      {"P",
       "",
       {"a", "b"},
       json::parse(R"([{"text":"P\n\na\n\nb","type":"text","cache_control":{"type":"ephemeral"}}])")},
      {"P",
       "",
       {"a", ""},
       json::parse(R"([{"text":"P\n\na\n\n","type":"text","cache_control":{"type":"ephemeral"}}])")},
      {"PREFIX rest",
       "PREFIX",
       {},
       json::parse(R"([{"text":"PREFIX","type":"text","cache_control":{"type":"ephemeral"}},
                       {"text":" rest","type":"text"}])")},
      {"PREFIX",
       "PREFIX",
       {},
       json::parse(R"([{"text":"PREFIX","type":"text","cache_control":{"type":"ephemeral"}}])")},
      {"PREFIX rest", "OTHER", {}, cached_whole},
      {"PREFIX rest", "PREFIX rest and more", {}, cached_whole},
      {"PREFIX rest", "", {}, cached_whole},
      {"",
       "PREFIX",
       {"PREFIX tail"},
       json::parse(R"([{"text":"PREFIX","type":"text","cache_control":{"type":"ephemeral"}},
                       {"text":" tail","type":"text"}])")},
  };
  for (const auto& c : cases) {
    ChatRequest request;
    request.system = c.system;
    request.static_system = c.prefix;
    for (const auto& content : c.system_messages) request.messages.push_back(msg("system", content));
    const json body = body_of(request);
    SCOPED_TRACE(c.system + " | " + c.prefix);
    EXPECT_EQ(body["messages"], json::array());
    if (c.expected) {
      EXPECT_EQ(body["system"], *c.expected);
    } else {
      EXPECT_FALSE(body.contains("system"));
    }
  }
}

// A call is sent only if a tool message somewhere in the request answers its id, and a result only
// if an assistant message holds its call. Either may come first, so partners must be matched over
// the whole conversation. A message left without blocks is dropped.
TEST(AnthropicRequestTest, ToolCallsAndResultsNeedAPartnerAnywhere) {
  const json call_a = json::parse(R"([{"id":"a","name":"t","input":{"x":1}}])");
  const json result_a = json::parse(R"([{"tool_call_id":"a","content":"ok"}])");
  // A message among the newest three that ends in a block shows its cache marker in the expected
  // JSON; the call answered much later is fifth from the end and has none. An unreadable entry,
  // such as the string in is_error, discards its list.
  const struct {
    std::string name;
    std::vector<ChatMessage> messages;
    json expected_messages;
  } cases[] = {
      {"unanswered call keeps only the text",
       {assistant_calls("thinking aloud", call_a)},
       json::parse(R"([{"role":"assistant","content":[{"type":"text","text":"thinking aloud",
                        "cache_control":{"type":"ephemeral"}}]}])")},
      {"unanswered call without text drops the message", {assistant_calls("", call_a)}, json::array()},
      {"result without a call drops the tool message", {tool_results(result_a)}, json::array()},
      {"call answered much later is sent with its result",
       {assistant_calls("", call_a), msg("user", "u1"), msg("user", "u2"), msg("user", "u3"), tool_results(result_a)},
       json::parse(R"([{"role":"assistant","content":[{"type":"tool_use","id":"a","name":"t","input":{"x":1}}]},
                       {"role":"user","content":"u1"},{"role":"user","content":"u2"},{"role":"user","content":"u3"},
                       {"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":"ok",
                        "cache_control":{"type":"ephemeral"}}]}])")},
      {"result may come before its call",
       {tool_results(result_a), assistant_calls("", call_a)},
       json::parse(R"([{"role":"user","content":[{"type":"tool_result","tool_use_id":"a","content":"ok",
                        "cache_control":{"type":"ephemeral"}}]},
                       {"role":"assistant","content":[{"type":"tool_use","id":"a","name":"t","input":{"x":1},
                        "cache_control":{"type":"ephemeral"}}]}])")},
      {"unreadable lists count for nothing and the rest is still sent",
       {assistant_calls("text stays", json::parse(R"({"id":"a","name":"t","input":{}})")),
        tool_results(json::parse(R"([{"tool_call_id":"a","content":"ok","is_error":"yes"}])")), msg("user", "next")},
       json::parse(R"([{"role":"assistant","content":[{"type":"text","text":"text stays",
                        "cache_control":{"type":"ephemeral"}}]},{"role":"user","content":"next"}])")},
      {"tool fields of the wrong role are neither sent nor partners",
       {[&] {
          // Built by hand because assistant_calls fixes the role. A call on a user message does
          // not count as a partner either, so the result after it is dropped too.
          ChatMessage m = msg("user", "hi");
          m.tool_calls = call_a;
          return m;
        }(),
        tool_results(result_a)},
       json::parse(R"([{"role":"user","content":"hi"}])")},
      {"user messages without content or images vanish, images alone stay",
       {msg("user", ""),
        [] {
          ChatMessage m = msg("user", "");
          // A list that is set but empty counts as no images, so this message vanishes like the
          // one before it.
          m.images = std::vector<ImageContent>{};
          return m;
        }(),
        [] {
          ChatMessage m = msg("user", "");
          m.images = std::vector<ImageContent>{{"image/gif", "R0lG"}};
          return m;
        }()},
       json::parse(R"([{"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/gif",
                        "data":"R0lG"},"cache_control":{"type":"ephemeral"}}]}])")},
  };
  for (const auto& c : cases) {
    ChatRequest request;
    request.messages = c.messages;
    EXPECT_EQ(body_of(request)["messages"], c.expected_messages) << c.name;
  }
}

// In a data URL the media type ends at the first semicolon or comma, and the data is everything
// after the first comma, so later commas stay in it. Without a comma or the data: start, the whole
// url is sent as image/png data. An empty url still yields an image block.
TEST(AnthropicRequestTest, ToolResultImageFromUrl) {
  const struct {
    std::string url;
    std::string media_type;
    std::string data;
  } cases[] = {
      {"data:image/webp;base64,AAAA", "image/webp", "AAAA"},
      {"data:image/svg+xml,<svg/>", "image/svg+xml", "<svg/>"},
      {"data:;base64,QQ==", "", "QQ=="},
      {"data:image/png;base64,a,b", "image/png", "a,b"},
      {"data:image/png;base64", "image/png", "data:image/png;base64"},
      {"https://example.invalid/x.png", "image/png", "https://example.invalid/x.png"},
      {"data", "image/png", "data"},
      {"", "image/png", ""},
  };
  for (const auto& c : cases) {
    ChatRequest request;
    // The call is there only to give the result a partner; without it the tool message would be
    // dropped and index 1 below would not exist.
    request.messages = {
        assistant_calls("", json::parse(R"([{"id":"i","name":"shot","input":null}])")),
        tool_results(json::array({json{{"tool_call_id", "i"}, {"content", ""}, {"image_url", c.url}}}))};
    // With an image the tool_result content is a list instead of a plain string, and even an empty
    // text keeps its block ahead of the image.
    const json content = body_of(request)["messages"][1]["content"][0]["content"];
    const json expected = {
        {{"type", "text"}, {"text", ""}},
        {{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", c.media_type}, {"data", c.data}}}}};
    EXPECT_EQ(content, expected) << c.url;
  }
}

// Tools and system take one marker each when present, and messages share what is left of the
// limit, but at most three. With both present only messages 2 and 3 are marked; otherwise messages
// 1 to 3 are.
TEST(AnthropicRequestTest, CacheMarkersStayWithinTheApiLimit) {
  // Assistant text is sent as a list of blocks, which can hold a marker, whereas user text without
  // images is a plain string and cannot.
  const auto block_message = [](int i) { return msg("assistant", "a" + std::to_string(i)); };
  const struct {
    bool tools;
    bool system;
    std::vector<ChatMessage> messages;
    std::vector<std::size_t> marked;  // indexes of the messages whose last block carries a marker
  } cases[] = {
      {false, false, {block_message(0), block_message(1), block_message(2), block_message(3)}, {1, 2, 3}},
      {true, false, {block_message(0), block_message(1), block_message(2), block_message(3)}, {1, 2, 3}},
      {false, true, {block_message(0), block_message(1), block_message(2), block_message(3)}, {1, 2, 3}},
      {true, true, {block_message(0), block_message(1), block_message(2), block_message(3)}, {2, 3}},
      // A plain-text message takes its place in the window without a marker; older ones gain none.
      {false, false, {block_message(0), block_message(1), block_message(2), msg("user", "plain")}, {1, 2}},
      {false, false, {block_message(0)}, {0}},
  };
  for (const auto& c : cases) {
    ChatRequest request;
    request.messages = c.messages;
    if (c.tools) request.tools = {{"t1", "d", json::object()}, {"t2", "d", json::object()}};
    if (c.system) request.system = "system";
    const RequestBody body = build_request_body(request, "m");
    const json parsed = json::parse(body.json);
    std::vector<std::size_t> marked;
    for (std::size_t i = 0; i < parsed["messages"].size(); ++i) {
      const json& content = parsed["messages"][i]["content"];
      for (std::size_t b = 0; content.is_array() && b < content.size(); ++b) {
        if (content[b].contains("cache_control")) {
          EXPECT_EQ(b + 1, content.size()) << "marker on a block that is not the last";
          marked.push_back(i);
        }
      }
    }
    SCOPED_TRACE(body.json);
    EXPECT_EQ(marked, c.marked);
    if (c.tools) {
      EXPECT_FALSE(parsed["tools"][0].contains("cache_control"));
      EXPECT_TRUE(parsed["tools"][1].contains("cache_control"));
    }
    // Counting in the written text covers tools, system and messages together, and works because
    // no text in these requests contains the word. With tools and system it gives 1 + 1 + 2 = 4.
    std::size_t total = 0;
    for (auto at = body.json.find("cache_control"); at != std::string::npos;
         at = body.json.find("cache_control", at + 1)) {
      ++total;
    }
    EXPECT_LE(total, static_cast<std::size_t>(kMaxCacheMarkers));
  }
}

TEST(AnthropicRequestTest, TextsAreEscapedAndInvalidUtf8IsReplaced) {
  ChatRequest request;
  // A C++ hex escape takes every hex digit that follows, so the space after \x1f is needed:
  // without it the d and e of del would join the number.
  request.messages = {msg("user", "ctl\x01\x1f del\x7f \\ / bad\xff end")};
  request.tools = {{"t", "d", json::parse(R"({"properties":{"q":{"enum":["\u00e9","\u2028"]}}})")}};
  const RequestBody body = build_request_body(request, "m");
  EXPECT_NE(body.json.find(R"("content":"ctl\u0001\u001f del)"
                           "\x7f"
                           R"( \\ / bad)"
                           "\xEF\xBF\xBD"
                           R"( end")"),
            std::string::npos)
      << body.json;
  EXPECT_TRUE(json::accept(body.json));
}

// An input may be any JSON value, not just an object. Object keys come out sorted at every depth,
// while array order stays.
TEST(AnthropicRequestTest, ToolCallInputsKeepTheirJsonValue) {
  const struct {
    std::string input;
    std::string written;
  } cases[] = {
      {R"({"b":{"d":1,"c":[{"z":0,"y":1}]},"a":"x"})", R"({"a":"x","b":{"c":[{"y":1,"z":0}],"d":1}})"},
      {"null", "null"},
      {"[1,\"two\"]", "[1,\"two\"]"},
      {"\"text\"", "\"text\""},
      {"12.5", "12.5"},
  };
  for (const auto& c : cases) {
    ChatRequest request;
    json call = {{"id", "c"}, {"name", "n"}, {"input", json::parse(c.input)}};
    request.messages = {assistant_calls("", json::array({call})),
                        tool_results(json::parse(R"([{"tool_call_id":"c","content":"r"}])"))};
    const std::string body = build_request_body(request, "m").json;
    // The pattern runs from the name to the marker, so it matches only if the input stands
    // complete between them with nothing added.
    EXPECT_NE(body.find(R"("name":"n","input":)" + c.written + R"(,"cache_control")"), std::string::npos) << body;
  }
}

}  // namespace
}  // namespace vexo::ai::providers::anthropic
