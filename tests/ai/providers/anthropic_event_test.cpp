/*
 * Compares two readers of Anthropic stream events on the same payloads. read_plain_event handles a
 * narrow form of content delta and gives an empty result for anything else, while parse_event is
 * the strict reader. For each payload the test first checks whether the fast reader takes it, and
 * if so requires both records to be equal.
 */
#include "ai/providers/anthropic_event.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vexo::ai::providers::anthropic {
namespace {

// A content delta with the given delta members (and top-level members before "delta").
std::string delta_event(const std::string& delta, const std::string& before = R"("type":"content_block_delta",)") {
  // An empty delta with the default start gives
  // {"type":"content_block_delta","index":0,"delta":{}}. The text in before must bring its own
  // trailing comma, because the index follows directly.
  return "{" + before + R"("index":0,"delta":{)" + delta + "}}";
}

// The fast reader takes only what the strict reader reads, and reads it to the same record.
TEST(AnthropicEventTest, PlainDeltasReadAsTheStrictReaderReadsThem) {
  const struct {
    const char* name;
    std::string payload;
    bool plain;
  } cases[] = {
      {"text delta", delta_event(R"("type":"text_delta","text":"Hello — naïve")"), true},
      {"every one-character escape", delta_event(R"("type":"text_delta","text":"\"\\\/\b\f\n\r\t|")"), true},
      {"thinking delta", delta_event(R"("type":"thinking_delta","thinking":"hmm")"), true},
      {"tool input fragment", delta_event(R"("type":"input_json_delta","partial_json":"{\"a\":")"), true},
      {"null text", delta_event(R"("type":"text_delta","text":null)"), true},
      {"empty delta", delta_event(""), true},
      {"white space and another order",
       " {\n \"delta\" : { \"text\" : \"x\" , \"type\" : \"text_delta\" } ,\t\"index\" : 12 , \"type\" : "
       "\"content_block_delta\" }\r\n",
       true},
      {"\\u escape", delta_event(R"("type":"text_delta","text":"caf\u00e9")"), false},
      {"raw control character", delta_event("\"type\":\"text_delta\",\"text\":\"a\x01\""), false},
      {"bad escape", delta_event(R"("type":"text_delta","text":"\x")"), false},
      {"text twice", delta_event(R"("type":"text_delta","text":"a","text":"b")"), false},
      {"type twice", delta_event(R"("type":"text_delta","text":"a")", R"("type":"content_block_delta","type":"x",)"),
       false},
      {"unknown delta member", delta_event(R"("type":"text_delta","text":"a","extra":1)"), false},
      {"unknown top member", delta_event(R"("text":"a")", R"("type":"content_block_delta","x":1,)"), false},
      {"other event type", delta_event(R"("text":"a")", R"("type":"message_delta",)"), false},
      {"type escaped", delta_event(R"("text":"a")", R"("type":"content_block_delta\/",)"), false},
      {"text not a string", delta_event(R"("type":"text_delta","text":5)"), false},
      {"leading zero index", R"({"type":"content_block_delta","index":01,"delta":{}})", false},
      {"fractional index", R"({"type":"content_block_delta","index":1.5,"delta":{}})", false},
      {"negative index", R"({"type":"content_block_delta","index":-1,"delta":{}})", false},
      {"index beyond 32 bits", R"({"type":"content_block_delta","index":4294967296,"delta":{}})", false},
      {"no delta", R"({"type":"content_block_delta","index":0})", false},
      {"no type", R"({"index":0,"delta":{}})", false},
      {"trailing text", delta_event(R"("text":"a")") + "x", false},
      {"trailing comma", delta_event(R"("text":"a",)"), false},
      {"cut short", R"({"type":"content_block_delta","index":0,"delta":{"text":"a)", false},
      {"array", R"(["content_block_delta"])", false},
  };
  for (const auto& c : cases) {
    const auto plain = read_plain_event(c.payload);
    // Checked in both directions, so taking too much fails just as refusing a plain delta does.
    EXPECT_EQ(plain.has_value(), c.plain) << c.name;
    // Refused payloads stop here; the table says nothing about what the strict reader makes of
    // them.
    if (!plain) continue;
    const auto strict = parse_event(c.payload);
    // Both results are dereferenced next, so a strict failure has to end the test first.
    ASSERT_TRUE(strict) << c.name << ": " << strict.error();
    EXPECT_EQ(*plain, *strict) << c.name;
  }
}

}  // namespace
}  // namespace vexo::ai::providers::anthropic
