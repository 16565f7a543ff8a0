/*
 * Checks how parse_line sorts a single stream line into data, the end marker, a named event or
 * nothing. It needs no earlier lines.
 */
#include "ai/sse.hpp"

#include <gtest/gtest.h>

namespace vexo::ai::sse {
namespace {

TEST(SseParseLineTest, ClassifiesLines) {
  // White space is trimmed at both ends, then one blank must follow the field name. So "data: "
  // shrinks to "data:" and gives nothing, while "data:  [DONE]" keeps its second blank and is
  // ordinary data.
  const struct {
    std::string line;
    std::optional<SseLine> expected;
  } cases[] = {
      {R"(data: {"type":"ping"})", Data{R"({"type":"ping"})"}},
      {"  data: {\"a\":1} \r", Data{"{\"a\":1}"}},
      {"data: [DONE]", Done{}},
      {"data: [DONE]   ", Done{}},
      {"data:  [DONE]", Data{" [DONE]"}},
      {"data:{\"a\":1}", std::nullopt},
      {"data: ", std::nullopt},
      {": keep-alive comment", std::nullopt},
      {"id: 7", std::nullopt},
      {"", std::nullopt},
      {"event:message_start", std::nullopt},
      {"event: message_start", Event{"message_start"}},
      {"\v\fdata: y\t", Data{"y"}},
      {"\xc2\xa0"
       "data: x\xe3\x80\x80",
       Data{"x"}},  // no-break and ideographic spaces are white space too
      {"data: caf\xc3\xa9", Data{"caf\xc3\xa9"}},
      {"data: x\x1f", Data{"x\x1f"}},  // a separator control, not white space
  };
  for (const auto& c : cases) EXPECT_EQ(parse_line(c.line), c.expected) << c.line;
}

}  // namespace
}  // namespace vexo::ai::sse
