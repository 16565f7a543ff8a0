/*
 * Covers the JSON text exchanged with the extension: building an execute_tool message, reading the
 * browser name from a hello, and classifying incoming messages. Reading never throws on bad input;
 * it yields an empty value or a kind such as Unparsable.
 */
#include "browser/extension_messages.hpp"

#include <gtest/gtest.h>

namespace vexo::browser {
namespace {

using Json = nlohmann::json;

TEST(ExtensionMessagesTest, ExecuteToolIsCompactWithSortedMembers) {
  // The initializer gives tool, args, id, but the output is ordered by key at both levels, so b
  // precedes url.
  EXPECT_EQ(execute_tool_message({"navigate", {{"url", "https://a.test"}, {"b", 1}}, 7}),
            R"({"args":{"b":1,"url":"https://a.test"},"id":7,"tool":"navigate","type":"execute_tool"})");
}

TEST(ExtensionMessagesTest, OnlyAHelloNamesTheBrowser) {
  EXPECT_EQ(hello_browser(R"({"type":"hello","browser":"chrome","relay":true})"), "chrome");
  // A hello whose browser is missing or not a string still counts as a hello and yields "unknown";
  // other messages yield no value.
  EXPECT_EQ(hello_browser(R"({"type":"hello","browser":5})"), "unknown");
  EXPECT_EQ(hello_browser(R"({"type":"hello"})"), "unknown");
  EXPECT_EQ(hello_browser(R"({"type":"tool_response","id":1})"), std::nullopt);
  EXPECT_EQ(hello_browser("not json"), std::nullopt);
}

TEST(ExtensionMessagesTest, ToolResponsesCompleteByIntegerId) {
  struct Case {
    std::string text;
    std::optional<ToolResponse> response;
  };
  // A string error wins, but an error of 5 is ignored in favour of the result, and having neither
  // gives null. The id must be written as an integer: 1e2 equals 100 yet parses as floating point,
  // and 9223372036854775808 is one above the int64 maximum.
  const std::vector<Case> cases = {
      {R"({"type":"tool_response","id":4,"result":{"ok":true}})", ToolResponse{4, Json{{"ok", true}}}},
      {R"({"type":"tool_response","id":4,"error":"No tab"})", ToolResponse{4, std::unexpected("No tab")}},
      {R"({"type":"tool_response","id":4,"error":5,"result":{"a":1}})", ToolResponse{4, Json{{"a", 1}}}},
      {R"({"type":"tool_response","id":4})", ToolResponse{4, Json(nullptr)}},
      {R"({"type":"tool_response","id":-3,"result":1})", ToolResponse{-3, Json(1)}},
      {R"({"type":"tool_response","id":"4","result":1})", std::nullopt},
      {R"({"type":"tool_response","id":4.5,"result":1})", std::nullopt},
      {R"({"type":"tool_response","id":1e2,"result":1})", std::nullopt},
      {R"({"type":"tool_response","id":9223372036854775808,"result":1})", std::nullopt},
      {R"({"type":"tool_response","result":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto message = read_extension_message(c.text);
    // The kind depends on the type member alone, so a reply with an unusable id is still a
    // ToolResponse, just without a response.
    EXPECT_EQ(message.kind, ExtensionMessage::Kind::ToolResponse) << c.text;
    ASSERT_EQ(message.response.has_value(), c.response.has_value()) << c.text;
    if (!c.response) continue;
    EXPECT_EQ(message.response->id, c.response->id) << c.text;
    EXPECT_EQ(message.response->outcome, c.response->outcome) << c.text;
  }
  EXPECT_EQ(read_extension_message(R"({"type":"connected"})").kind, ExtensionMessage::Kind::Handshake);
  EXPECT_EQ(read_extension_message(R"({"id":1})").kind, ExtensionMessage::Kind::Unknown);
  EXPECT_EQ(read_extension_message("{").kind, ExtensionMessage::Kind::Unparsable);
}

}  // namespace
}  // namespace vexo::browser
