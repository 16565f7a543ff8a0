/*
 * Checks how stored tool calls and tool results are read back from JSON. Both readers take an
 * array whose records are either objects or positional arrays, and a bad record fails the whole
 * read.
 */
#include "ai/types.hpp"

#include <gtest/gtest.h>

namespace vexo::ai {
namespace {

using nlohmann::json;

TEST(ToolRecordsTest, ToolCallsReadAsAWholeOrNotAtAll) {
  const struct {
    const char* input;
    // No value means the read failed, which differs from 0, a valid empty list.
    std::optional<std::size_t> count;
  } cases[] = {
      {R"([{"id":"c1","name":"os","input":{"a":1}}])", 1},
      {R"([{"id":"c1","name":"os","input":null,"extra":5}])", 1},
      {R"([["c1","os",[1,2]]])", 1},
      {R"([{"id":"c1","name":"os"}])", std::nullopt},  // input is required
      {R"([{"id":"c1","name":"os","input":{}},{"id":2,"name":"x","input":1}])", std::nullopt},
      {R"([["c1","os",1,"extra"]])", std::nullopt},
      {R"({"id":"c1","name":"os","input":{}})", std::nullopt},  // not an array
      {"[]", 0},
  };
  for (const auto& c : cases) {
    const auto calls = read_tool_calls(json::parse(c.input));
    // Stops here on a mismatch, so that the count is not dereferenced below when it is absent.
    ASSERT_EQ(calls.has_value(), c.count.has_value()) << c.input;
    if (calls) {
      EXPECT_EQ(calls->size(), *c.count) << c.input;
    }
  }
  // An input that is null counts as present and stays null, whereas a missing input key fails the
  // read.
  const auto calls = read_tool_calls(json::parse(R"([{"id":"c1","name":"os","input":null,"extra":5}])"));
  EXPECT_TRUE(calls->at(0).input.is_null());
}

TEST(ToolRecordsTest, ToolResultsDefaultsAndFailures) {
  const auto plain = read_tool_results(json::parse(R"([{"tool_call_id":"c1","content":"ok"}])")).value();
  EXPECT_FALSE(plain[0].is_error);
  EXPECT_FALSE(plain[0].image_url);
  const auto null_image =
      read_tool_results(json::parse(R"([{"tool_call_id":"c1","content":"ok","image_url":null,"is_error":true}])"));
  EXPECT_TRUE(null_image->at(0).is_error);
  EXPECT_FALSE(null_image->at(0).image_url);
  // Positional order is call id, content, error flag, image URL.
  const auto positional = read_tool_results(json::parse(R"([["c1","ok",true,"data:image/png;base64,AA=="]])"));
  EXPECT_EQ(positional->at(0).image_url, "data:image/png;base64,AA==");
  // Optional fields fall back to defaults only when left out; an is_error of the wrong type fails
  // the read.
  EXPECT_FALSE(read_tool_results(json::parse(R"([{"tool_call_id":"c1","content":"ok","is_error":"yes"}])")));
  EXPECT_FALSE(read_tool_results(json::parse(R"([{"tool_call_id":"c1"}])")));
}

}  // namespace
}  // namespace vexo::ai
