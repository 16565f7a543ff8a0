/*
 * Checks how a ChatRequest becomes the JSON body for Ollama, without any network. Small builders
 * make messages with text, tool calls or tool results, and the tables state the JSON expected for
 * them. Conversation rules are checked on the parsed messages, whereas tools and options are
 * compared as raw text. Calls and results are matched by id over the whole history, so a row has
 * to be read as one conversation.
 */
#include "ai/providers/ollama_request.hpp"

#include <gtest/gtest.h>

namespace vexo::ai::providers::ollama {
namespace {

using Json = nlohmann::json;

ChatMessage ollama_msg(std::string role, std::string content) {
  return ChatMessage{std::move(role), std::move(content), {}, {}, {}};
}

// The calls are given as JSON text and parsed here, so malformed text in a row throws instead of
// giving an empty list.
ChatMessage ollama_calls(std::string content, const char* calls) {
  auto m = ollama_msg("assistant", std::move(content));
  m.tool_calls = Json::parse(calls);
  return m;
}

// The text "own text" appears in no expected output: a tool message sends the contents of its
// results and not its own content.
ChatMessage ollama_results(const char* results) {
  auto m = ollama_msg("tool", "own text");
  m.tool_results = Json::parse(results);
  return m;
}

// Parsing and dumping again sorts the members by name. The order in the real body is therefore not
// checked here, but by the test of the options below.
std::string ollama_messages_text(const ChatRequest& request) {
  const Json body = Json::parse(build_chat_body(request, "m").text);
  return body["messages"].dump();
}

// A call is sent only when some result carries its id, and a message left with neither text nor
// calls disappears. Results do not depend on their call: they are sent even when it was dropped.
TEST(OllamaRequestTest, ConversationByRole) {
  const struct {
    const char* name;
    std::string system;
    // In the last row the call has an answer, yet it lacks an input member and is dropped for that
    // reason. An input of the wrong type is milder: "text" and [1] both become {}.
    std::vector<ChatMessage> history;
    const char* messages;
  } cases[] = {
      {"system prompt first, before stored system messages",
       "sys",
       {ollama_msg("system", "stored"), ollama_msg("user", "")},
       R"([{"content":"sys","role":"system"},{"content":"stored","role":"system"},{"content":"","role":"user"}])"},
      {"other roles and other letter cases are left out",
       "",
       {ollama_msg("System", "x"), ollama_msg("developer", "y"), ollama_msg("user", "u")},
       R"([{"content":"u","role":"user"}])"},
      {"two results give two tool messages with their contents only",
       "",
       {ollama_results(
           R"([{"tool_call_id":"a","content":"one","is_error":true},{"tool_call_id":"b","content":"two"}])")},
       R"([{"content":"one","role":"tool"},{"content":"two","role":"tool"}])"},
      {"results that are not an array give nothing",
       "",
       {ollama_results(R"({"tool_call_id":"a","content":"x"})")},
       "[]"},
      {"unanswered call and no text: the message is left out",
       "",
       {ollama_calls("", R"([{"id":"a","name":"t","input":{}}])")},
       "[]"},
      {"unanswered call with text: text only",
       "",
       {ollama_calls("hmm", R"([{"id":"a","name":"t","input":{}}])")},
       R"([{"content":"hmm","role":"assistant"}])"},
      {"a result earlier than its call still answers it; inputs that are not objects become {}",
       "",
       {ollama_results(R"([{"tool_call_id":"a","content":"r"},{"tool_call_id":"b","content":"s"}])"),
        ollama_calls("", R"([{"id":"a","name":"t","input":"text"},{"id":"b","name":"u","input":[1]}])")},
       R"([{"content":"r","role":"tool"},{"content":"s","role":"tool"},{"content":"","role":"assistant","tool_calls":[{"function":{"arguments":{},"name":"t"}},{"function":{"arguments":{},"name":"u"}}]}])"},
      {"results are sent even when their call was dropped",
       "",
       {ollama_calls("", R"([{"id":"a","name":"t"}])"), ollama_results(R"([{"tool_call_id":"a","content":"r"}])")},
       R"([{"content":"r","role":"tool"}])"},
  };
  for (const auto& c : cases) {
    ChatRequest request;
    request.system = c.system;
    request.messages = c.history;
    EXPECT_EQ(ollama_messages_text(request), c.messages) << c.name;
  }
}

// The schema sent is always of type object, even if the input says array. The required list keeps
// its strings, so ["a",1,"b"] becomes ["a","b"], and a value that is not a list is dropped.
// Unknown members such as x go as well, but a null properties member stays.
TEST(OllamaRequestTest, ToolsKeepAnObjectParameterSchema) {
  const struct {
    const char* schema;
    const char* parameters;  // null: the tool is left out
  } cases[] = {
      {R"({"type":"object","properties":{"b":{"type":"string"},"a":{"type":"integer"}},"required":["a",1,"b"],"x":1})",
       R"({"type":"object","properties":{"a":{"type":"integer"},"b":{"type":"string"}},"required":["a","b"]})"},
      {R"({"type":"array"})", R"({"type":"object"})"},
      {R"({"required":"name"})", R"({"type":"object"})"},
      {R"({"required":[]})", R"({"type":"object","required":[]})"},
      {R"({"properties":null})", R"({"type":"object","properties":null})"},
      {R"("a string")", nullptr},
      {"null", nullptr},
  };
  for (const auto& c : cases) {
    const auto tool = convert_tool(ToolDefinition{"t", "d", Json::parse(c.schema)});
    if (c.parameters == nullptr) {
      EXPECT_FALSE(tool) << c.schema;
      // There is no tool to compare in this case, and the code below would dereference an empty
      // result.
      continue;
    }
    ASSERT_TRUE(tool) << c.schema;
    EXPECT_EQ(tool->dump(),
              std::string(R"({"type":"function","function":{"name":"t","description":"d","parameters":)") +
                  c.parameters + "}}")
        << c.schema;
  }
}

// Zero and negative numbers both mean not set. The options object is left out when neither value
// is set.
TEST(OllamaRequestTest, OptionsAndToolsMembersAppearOnlyWhenSet) {
  const struct {
    const char* name;
    double temperature;
    std::int32_t max_tokens;
    // What counts is whether the request had tools, not whether one survived. A tool whose schema
    // is a string is left out, and the body still gets an empty tools array.
    std::vector<ToolDefinition> tools;
    const char* body;
  } cases[] = {
      {"nothing set", 0.0, 0, {}, R"({"model":"m","messages":[],"stream":true})"},
      {"negative values", -1.0, -5, {}, R"({"model":"m","messages":[],"stream":true})"},
      {"both options",
       0.7,
       1024,
       {},
       R"({"model":"m","messages":[],"stream":true,"options":{"temperature":0.7,"num_predict":1024}})"},
      {"every tool left out",
       0.0,
       0,
       {ToolDefinition{"t", "", Json("x")}},
       R"({"model":"m","messages":[],"stream":true,"tools":[]})"},
  };
  for (const auto& c : cases) {
    ChatRequest request;
    request.temperature = c.temperature;
    request.max_tokens = c.max_tokens;
    request.tools = c.tools;
    EXPECT_EQ(build_chat_body(request, "m").text, c.body) << c.name;
  }
}

}  // namespace
}  // namespace vexo::ai::providers::ollama
