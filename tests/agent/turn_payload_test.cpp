/*
 * Checks the JSON text that AgentTurnPayload::to_json writes for one agent turn. The first test
 * fixes key order, number format and the absence of white space by comparing whole strings. The
 * second sends difficult strings through two fields and then parses the output again.
 */
#include "agent/turn_payload.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace vexo::agent {
namespace {

TEST(AgentTurnPayloadTest, WritesTheDeclaredKeyOrderCompactly) {
  struct Case {
    const char* name;
    AgentTurnPayload payload;
    const char* expected;
  };
  // The last row leaves out has_active_task and still expects false, so it fixes the default too.
  // Its turn is 2^64 - 1, which a signed or floating-point path could not write exactly.
  const Case cases[] = {
      {"second turn after an earlier call",
       {.session_id = "s1",
        .turn = 2,
        .tool_calls = {"os", "web"},
        .total_tool_calls = {"os", "os", "web"},
        .has_active_task = false},
       R"({"session_id":"s1","turn":2,"tool_calls":["os","web"],"total_tool_calls":["os","os","web"],"has_active_task":false})"},
      {"first turn without calls, active task",
       {.session_id = "s2", .turn = 1, .tool_calls = {}, .total_tool_calls = {}, .has_active_task = true},
       R"({"session_id":"s2","turn":1,"tool_calls":[],"total_tool_calls":[],"has_active_task":true})"},
      {"largest turn number, empty session id",
       {.session_id = "", .turn = 18446744073709551615u, .tool_calls = {}, .total_tool_calls = {"a"}},
       R"({"session_id":"","turn":18446744073709551615,"tool_calls":[],"total_tool_calls":["a"],"has_active_task":false})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.payload.to_json(), c.expected) << c.name;
  }
}

TEST(AgentTurnPayloadTest, EscapesStringsAsJsonRequires) {
  struct Case {
    std::string raw;
    std::string written;  // between the quotes
  };
  // The explicit length keeps the bytes after a NUL, which would otherwise end the string. Slash,
  // DEL and valid UTF-8 pass through unchanged, while the invalid byte 0xFF becomes U+FFFD,
  // written as EF BF BD.
  const Case cases[] = {
      {"say \"hi\"", R"(say \"hi\")"},
      {"C:\\tools", R"(C:\\tools)"},
      {"a\nb", R"(a\nb)"},
      {"\b\f\r\t", R"(\b\f\r\t)"},
      {std::string("\x01", 1), R"(\u0001)"},
      {std::string("\x1f", 1), R"(\u001f)"},
      {std::string("nul\0x", 5), R"(nul\u0000x)"},
      {"a/b", "a/b"},
      {"\x7f", "\x7f"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) {
    // The same string goes into a plain field and an array element, so both must be escaped alike.
    const AgentTurnPayload payload{.session_id = c.raw, .turn = 1, .tool_calls = {c.raw}, .total_tool_calls = {}};
    const std::string text = payload.to_json();
    const std::string quoted = "\"" + c.written + "\"";
    EXPECT_EQ(text, R"({"session_id":)" + quoted + R"(,"turn":1,"tool_calls":[)" + quoted +
                        R"(],"total_tool_calls":[],"has_active_task":false})")
        << c.written;
    // Whatever the input, the text reads back as JSON with the (repaired) strings.
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    // With exceptions turned off, a parse failure gives a discarded value, which must be ruled out
    // before indexing.
    ASSERT_FALSE(parsed.is_discarded()) << text;
    // A repaired string no longer equals its input, so the row with 0xFF is only checked for being
    // parseable.
    if (c.raw.find('\xff') == std::string::npos) {
      EXPECT_EQ(parsed["session_id"], c.raw);
    }
  }
}

}  // namespace
}  // namespace vexo::agent
