/*
 * Checks that LineReader turns arbitrary chunks into whole lines, with split as the helper that
 * collects them. Lines end at a line feed, which is removed, while a carriage return before it
 * stays.
 */
#include "net/line_reader.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vexo::net {
namespace {

std::vector<std::string> split(const std::vector<std::string>& chunks) {
  LineReader reader;
  std::vector<std::string> lines;
  const auto collect = [&](std::string_view line) {
    lines.emplace_back(line);
    return true;
  };
  for (const auto& chunk : chunks) reader.feed(chunk, collect);
  // Hands over a last line that has no line feed. When nothing is left over it adds nothing, so
  // empty input gives no lines at all.
  reader.finish(collect);
  return lines;
}

TEST(LineReaderTest, LinesComeOutWholeWhateverTheChunkBoundaries) {
  const struct {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  } cases[] = {
      {{"data: a\ndata: b\n"}, {"data: a", "data: b"}},
      {{"da", "ta: a\nda", "ta: b\n"}, {"data: a", "data: b"}},
      {{"data: a\r", "\n\r\n"}, {"data: a\r", "\r"}},
      {{"caf\xc3", "\xa9\n"}, {"caf\xc3\xa9"}},  // a UTF-8 character split across chunks
      {{"last line without feed"}, {"last line without feed"}},
      {{"\n\n"}, {"", ""}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.chunks), c.lines);
}

TEST(LineReaderTest, StopsWhenTheConsumerSaysSo) {
  LineReader reader;
  int seen = 0;
  // The callback refuses at the second line, so "c" is not delivered and feed reports false.
  EXPECT_FALSE(reader.feed("a\nb\nc\n", [&](std::string_view) { return ++seen < 2; }));
  EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace vexo::net
