#include "ai/sse.hpp"

#include <gtest/gtest.h>

namespace vexo::ai::sse {
namespace {

TEST(SseParseLineTest, ClassifiesLines) {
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
  };
  for (const auto& c : cases) EXPECT_EQ(parse_line(c.line), c.expected) << c.line;
}

}  // namespace
}  // namespace vexo::ai::sse
