/*
 * Runs the grep search over small trees in temporary directories and compares whole answers, so
 * line format, footers and error texts are all pinned. One helper builds the requests, and its
 * first argument picks the engine: none for the built-in search, a path for ripgrep. Where the
 * engines must agree, a test loops over both or compares their sorted lines; where they differ,
 * each has its own expectations. The last test also goes through the file tool's handler, which
 * checks the base path and the regex.
 */
#include "tools/os/grep_tool.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/exe_lookup.hpp"
#include "support/temp_dir.hpp"
#include "tools/os/file_tool.hpp"
#include "tools/os/tool_result_print.hpp"

namespace vexo::tools::os::grep_tool {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> grep_rg() {
  const auto found = platform::exe_lookup::find("rg");
  return found ? std::optional(found->string()) : std::nullopt;
}

// Both engines: the built-in search, then ripgrep (skipped where it is not installed).
std::vector<std::optional<std::string>> grep_engines() {
  // The empty entry comes first and is always there, so loops over the engines run at least the
  // built-in search.
  std::vector<std::optional<std::string>> engines{std::nullopt};
  if (auto rg = grep_rg()) engines.push_back(*rg);
  return engines;
}

std::string grep_engine_name(const std::optional<std::string>& program) { return program ? "rg" : "built-in"; }

// The default limit of 100 lies far above the number of matches in these trees, so a footer
// appears only in tests that pass a limit of their own.
SearchRequest grep_request(const std::optional<std::string>& program, std::string regex, std::string base,
                           std::size_t limit = 100) {
  SearchRequest request;
  request.program = program;
  request.regex = std::move(regex);
  request.base = std::move(base);
  request.limit = limit;
  return request;
}

// Sorting makes the comparison independent of the order in which an engine visits files.
// std::getline removes only the "\n", so a "\r" left by one engine and dropped by the other still
// shows as a difference.
std::vector<std::string> grep_sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(GrepToolTest, BothEnginesAnswerTheSameLines) {
  if (!grep_rg()) GTEST_SKIP() << "ripgrep is not installed";
  test::TempDir dir;
  dir.write("src/main.cpp", "int main() {\n  return alpha();\n}\n");
  // The second line ends in CRLF, so both engines must treat the carriage return alike.
  dir.write("src/alpha.hpp", "// alpha\nint alpha();\r\n");
  dir.write("docs/guide.md", "Alpha and beta\nnothing here\n\u00e9t\u00e9 alpha\n");
  dir.write("docs/deep/notes.txt", "alphabet\n");
  dir.write("empty.txt", "");
  const std::string base = dir.path().string();
  // In the fourth regex the first alternative needs a word boundary between "é" and "t", which
  // exists only if "é" is not a word character. The second alternative matches the line either
  // way.
  for (const auto& [regex, caseless] : std::vector<std::pair<std::string, bool>>{{"alpha", false},
                                                                                 {"^alpha", false},
                                                                                 {"ALPHA", true},
                                                                                 {"\\bt\u00e9\\b|\u00e9t\u00e9", false},
                                                                                 {"a\\w+\\(", false}}) {
    auto builtin = grep_request(std::nullopt, regex, base);
    builtin.case_insensitive = caseless;
    auto rg = grep_request(grep_rg(), regex, base);
    rg.case_insensitive = caseless;
    const auto from_builtin = search(builtin, {}, {});
    const auto from_rg = search(rg, {}, {});
    // Only the contents are compared below, so this keeps two equal error texts from passing as
    // agreement.
    EXPECT_FALSE(from_builtin.is_error) << from_builtin.content;
    EXPECT_EQ(grep_sorted_lines(from_builtin.content), grep_sorted_lines(from_rg.content)) << regex;
  }
}

TEST(GrepToolTest, FootersAnswerTheFirstLimitMatches) {
  test::TempDir dir;
  dir.write("one.txt", "hit 1\nmiss\nhit 2\nhit 3\n");
  const std::string file = (dir.path() / "one.txt").string();
  EXPECT_EQ(search(grep_request(std::nullopt, "hit", file, 2), {}, {}),
            ToolResult::ok(file + ":1:hit 1\n" + file + ":3:hit 2\n\n... (showing first 2 matches)"));
  // Exactly two lines match and the limit is 2: the built-in search adds the footer as soon as the
  // limit is reached, even with nothing left to show.
  EXPECT_EQ(search(grep_request(std::nullopt, "hit [12]", file, 2), {}, {}),
            ToolResult::ok(file + ":1:hit 1\n" + file + ":3:hit 2\n\n... (showing first 2 matches)"));
  EXPECT_EQ(
      search(grep_request(std::nullopt, "hit", file, 3), {}, {}),
      ToolResult::ok(file + ":1:hit 1\n" + file + ":3:hit 2\n" + file + ":4:hit 3\n\n... (showing first 3 matches)"));

  // A plain return keeps the built-in checks above as a passed test, where a skip would report the
  // whole test as skipped.
  if (!grep_rg()) return;
  test::TempDir many;
  for (int i = 0; i < 5; ++i) many.write("f" + std::to_string(i) + ".txt", "hit\n");
  const auto five = search(grep_request(grep_rg(), "hit", many.path().string(), 3), {}, {});
  // Three result lines each end in a newline and the footer has none, which makes 3. A blank line
  // before the footer, as the built-in search writes, would make 4.
  EXPECT_EQ(std::count(five.content.begin(), five.content.end(), '\n'), 3) << five.content;
  EXPECT_TRUE(five.content.ends_with("hit\n... (showing first 3 matches)")) << five.content;
  // Five matches at a limit of 5 get no footer from ripgrep, unlike the built-in search, which
  // adds one at the limit.
  const auto three = search(grep_request(grep_rg(), "hit", many.path().string(), 5), {}, {});
  EXPECT_EQ(grep_sorted_lines(three.content).size(), 5u);
  EXPECT_EQ(three.content.find("showing"), std::string::npos);
}

TEST(GrepToolTest, EdgeCasesOfBothEngines) {
  test::TempDir dir;
  dir.write("flags.txt", "use -e to give a pattern\n");
  dir.write("node_modules/pkg/index.js", "needle\n");
  dir.write("logo.png", "needle\n");
  // The first line is valid and matches, but the bytes at the end are not UTF-8. The built-in
  // search must drop the whole file, not only the bad line.
  dir.write("broken.txt", std::string("needle\n") + std::string(38, 'x') + "\n\xff\xfe\n");
  dir.write("wide.txt", "needle" + std::string(794, 'w') + "\n");
  // Opening a pipe that has no writer blocks a reader, so an engine that opened it would hang
  // here.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  const std::string base = dir.path().string();
  for (const auto& engine : grep_engines()) {
    SCOPED_TRACE(grep_engine_name(engine));
    // The pattern looks like an option and must still reach ripgrep as a pattern.
    EXPECT_EQ(search(grep_request(engine, "-e", base), {}, {}),
              ToolResult::ok(base + "/flags.txt:1:use -e to give a pattern"));
    // "/usr" and "/usr/" are both refused, so a trailing slash makes no difference, and the
    // message repeats the base as it was given.
    for (const std::string broad : {"/", "/usr", "/usr/", "/etc"}) {
      EXPECT_EQ(search(grep_request(engine, "x", broad), {}, {}),
                ToolResult::error("Error: Cannot search '" + broad +
                                  "' - path is too broad. Please specify a more specific directory."));
    }
    EXPECT_EQ(search(grep_request(engine, "zzz-not-there", base), {}, {}),
              ToolResult::ok("No matches found for pattern: zzz-not-there"));
    const auto invalid = search(grep_request(engine, "(unclosed", base), {}, {});
    EXPECT_TRUE(invalid.is_error);
    EXPECT_TRUE(invalid.content.starts_with(engine ? "Error: " : "Invalid regex pattern: ")) << invalid.content;
  }
  // The built-in search prunes, skips binary extensions and undecodable files, and cuts long lines.
  const auto builtin = search(grep_request(std::nullopt, "needle", base), {}, {});
  // "needle" is 6 characters and 494 more make 500, where the line of 800 is cut before "..." is
  // added.
  EXPECT_EQ(builtin, ToolResult::ok(base + "/wide.txt:1:needle" + std::string(494, 'w') + "..."));
  auto caseless = grep_request(std::nullopt, "use -E", base);
  caseless.case_insensitive = true;
  EXPECT_EQ(search(caseless, {}, {}), ToolResult::ok(base + "/flags.txt:1:use -e to give a pattern"));
  // Both the regex and the base are bad here; the regex error wins, so the regex is checked before
  // the base.
  EXPECT_EQ(
      search(grep_request(std::nullopt, "(", base + "/absent"), {}, {}).content.rfind("Invalid regex pattern: ", 0),
      0u);
  EXPECT_EQ(search(grep_request(std::nullopt, "x", base + "/absent"), {}, {}),
            ToolResult::error("Error: " + base + "/absent not found"));
}

TEST(GrepToolTest, SensitiveFilesNeverReachTheAnswer) {
  test::TempDir home;
  test::TempDir data;
  // HOME is replaced before the first search, so the ".ssh" directory written here is the one that
  // "~/.ssh" names.
  const test::EnvGuard home_guard("HOME", home.path().string());
  home.write(".ssh/id_rsa", "secret token\n");
  data.write("settings.json", "{\"jwt_secret\": \"secret token\"}\n");
  data.write("notes.txt", "no secret token here\n");
  fs::create_symlink(home.path() / ".ssh" / "id_rsa", data.path() / "key-link");
  const file_tool::FileContext context{data.path()};
  for (const auto& engine : grep_engines()) {
    SCOPED_TRACE(grep_engine_name(engine));
    // The text also stands in the settings file and behind the link to the key. Comparing the
    // whole answer shows that not even their names are mentioned.
    EXPECT_EQ(search(grep_request(engine, "secret token", data.path().string()), context, {}),
              ToolResult::ok(data.path().string() + "/notes.txt:1:no secret token here"));
  }
  // The base itself passes the guard.
  nlohmann::json input{{"resource", "file"}, {"action", "grep"}, {"regex", "secret"}, {"path", "~/.ssh"}};
  EXPECT_EQ(file_tool::handle(input, context, {}),
            ToolResult::error("Error: blocked: grep access to ~/.ssh is restricted (sensitive path)"));
  // The path is still the restricted one, so this answer shows that an empty regex is refused
  // before the path is checked.
  input["regex"] = "";
  EXPECT_EQ(file_tool::handle(input, context, {}), ToolResult::error("Error: regex is required"));
}

}  // namespace
}  // namespace vexo::tools::os::grep_tool
