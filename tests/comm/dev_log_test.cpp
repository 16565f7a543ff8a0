/*
 * Checks the development log of message traffic, from the shortening of message texts to the
 * finished file. The format functions write through an open DevLog, and lines_of reads the file
 * back with the time stamps checked and removed. Opening the same path again starts an empty file,
 * and a path that can't be created gives a null log.
 */
#include "comm/dev_log.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <vector>

#include "support/temp_dir.hpp"

namespace vexo::comm {
namespace {

// The lines of the file without their time stamps (which are checked for their shape).
std::vector<std::string> lines_of(const test::TempDir& dir) {
  std::istringstream in(dir.read("logs/corvanet.log"));
  std::vector<std::string> out;
  const std::regex stamp(R"(^\d\d:\d\d:\d\d\.\d\d\d )");
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    // The stamp is 12 characters, as in 12:34:56.789, plus one space, so the text starts at 13.
    out.push_back(line.substr(13));
  }
  return out;
}

TEST(DevLogTest, PreviewCutsAt200CharactersAndKeepsOneLine) {
  const std::string two_hundred(200, 'a');
  std::string umlauts;
  // Each ü takes two bytes in UTF-8. The 201 letters make 402 bytes, and the cut after 200
  // characters falls at byte 400, which shows that characters are counted and none is split.
  for (int i = 0; i < 201; ++i) umlauts += "ü";
  struct Case {
    std::string text;
    std::string preview;
  };
  // The ellipsis appears only when something was cut, so exactly 200 characters stay as they are.
  // A newline becomes a space, but a carriage return is kept.
  const Case cases[] = {
      {two_hundred, two_hundred},
      {two_hundred + "b", two_hundred + "…"},
      {umlauts, umlauts.substr(0, 400) + "…"},
      {"one\ntwo\r\nthree", "one two\r three"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(devlog::preview(c.text), c.preview);
  EXPECT_EQ(devlog::preview_line(""), std::string(12, ' ') + "\"\"");
}

TEST(DevLogTest, WritesTheTrafficLinesAndStartsEmptyAtEveryOpen) {
  test::TempDir dir;
  const auto path = dir.path() / "logs" / "corvanet.log";
  {
    auto log = DevLog::open(path);
    ASSERT_NE(log, nullptr);
    log->event("CONNECT ws://127.0.0.1:1/ws bot=abcdefgh");
    // The conversation id is shortened to its first 8 characters, while "short" below stays whole.
    // An empty agent leaves out the agent= field.
    devlog::format_inbound(*log, "dm", "peer-1", "", "0123456789abcdef", "hi\nthere");
    devlog::format_inbound(*log, "agent_space", "peer-2", "helper", "short", "x");
    devlog::format_outbound(*log, "dm", "0123456789abcdef", "reply");
  }
  // The mode must be exactly read and write for the owner, with no bits for group or others.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::vector<std::string> expected = {
      "── CONNECT ws://127.0.0.1:1/ws bot=abcdefgh",
      "← IN  stream=dm from=peer-1 conv=01234567",
      "            \"hi there\"",
      "← IN  stream=agent_space from=peer-2 agent=helper conv=short",
      "            \"x\"",
      "→ OUT stream=dm conv=01234567",
      "            \"reply\"",
  };
  EXPECT_EQ(lines_of(dir), expected);

  auto again = DevLog::open(path);
  ASSERT_NE(again, nullptr);
  again->event("DISCONNECT");
  // The log is still open here, so a line must have reached the file by the time event returns.
  EXPECT_EQ(lines_of(dir), std::vector<std::string>{"── DISCONNECT"});
}

TEST(DevLogTest, AFileThatCannotBeMadeOpensNothing) {
  test::TempDir dir;
  // A regular file takes the name of the folder, so the log's parent can't be made.
  dir.write("logs", "a file where the folder should be");
  EXPECT_EQ(DevLog::open(dir.path() / "logs" / "corvanet.log"), nullptr);
}

}  // namespace
}  // namespace vexo::comm
