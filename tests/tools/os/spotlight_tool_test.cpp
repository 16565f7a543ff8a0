/*
 * Checks a search for files by name from three sides: the PowerShell command it requests, the
 * answer it makes from a run's outcome, and the directory walk that takes PowerShell's place on
 * Linux. The first two tests hand search() a fake runner that records requests and returns queued
 * outcomes. The last one uses the system runner on a real temporary tree, so it has to run where
 * the in-process form is used.
 */
#include "tools/os/spotlight_tool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/fake_script_runner.hpp"
#include "support/temp_dir.hpp"
#include "tools/os/tool_result_print.hpp"

namespace vexo::tools::os::spotlight_tool {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Takes its argument by value, so a case's JSON stays unchanged. The action is filled in only when
// absent, which lets a case pass "find" and reach the unknown-action refusal.
Json spotlight_input(Json extra) {
  extra["resource"] = "search";
  if (!extra.contains("action")) extra["action"] = "search";
  return extra;
}

TEST(SpotlightToolTest, BuildsTheScriptWithLiteralValues) {
  struct Case {
    Json input;
    std::string script;
  };
  // User text lands inside single-quoted PowerShell literals, where a quote is escaped by doubling
  // it. PowerShell also accepts U+2019 as a single quote, so that character is doubled too. Values
  // of the wrong type count as absent: dir 5 gives the profile folder and limit "10" gives 50. An
  // empty dir does the same, and limit -4 is clamped to 0.
  const std::vector<Case> cases = {
      {{{"query", "report"}},
       "Get-ChildItem -Path $env:USERPROFILE -Recurse -Filter '*report*' -ErrorAction SilentlyContinue | "
       "Select-Object -First 50 -ExpandProperty FullName"},
      {{{"query", "it's \u2019"}, {"dir", "C:\\Bob's files"}, {"limit", 3}},
       "Get-ChildItem -Path 'C:\\Bob''s files' -Recurse -Filter '*it''s \u2019\u2019*' -ErrorAction SilentlyContinue | "
       "Select-Object -First 3 -ExpandProperty FullName"},
      {{{"query", "a"}, {"dir", 5}, {"limit", "10"}},
       "Get-ChildItem -Path $env:USERPROFILE -Recurse -Filter '*a*' -ErrorAction SilentlyContinue | "
       "Select-Object -First 50 -ExpandProperty FullName"},
      {{{"query", "a"}, {"dir", ""}, {"limit", -4}},
       "Get-ChildItem -Path $env:USERPROFILE -Recurse -Filter '*a*' -ErrorAction SilentlyContinue | "
       "Select-Object -First 0 -ExpandProperty FullName"},
  };
  for (const auto& c : cases) {
    // A fresh runner for each case keeps the request count below from including earlier cases.
    test::FakeScriptRunner runner;
    search(spotlight_input(c.input), runner, {});
    const auto requests = runner.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The script must stay one argument after -Command, or its quoting would be split up.
    EXPECT_EQ(requests[0].command, (platform::ScriptCommand{"powershell", {"-NoProfile", "-Command", c.script}}));
    EXPECT_TRUE(std::holds_alternative<platform::InProcessForm>(requests[0].linux_form));
  }
}

TEST(SpotlightToolTest, AnswersFromTheRunsOutput) {
  struct Case {
    Json input;
    std::expected<platform::ScriptOutcome, platform::ScriptError> run;
    ToolResult expected;
  };
  // Ten lines with Windows line ends, returned whatever the limit. With limit 3 the answer must
  // therefore cut the list itself and drop each carriage return; with limit 0 it reports no files.
  const std::string ten = "C:\\1\r\nC:\\2\r\nC:\\3\r\nC:\\4\r\nC:\\5\r\nC:\\6\r\nC:\\7\r\nC:\\8\r\nC:\\9\r\nC:\\10\r\n";
  const std::vector<Case> cases = {
      {{{"query", "x"}, {"limit", 3}},
       platform::ScriptOutcome{0, ten, ""},
       ToolResult::ok("Found 3 results:\nC:\\1\nC:\\2\nC:\\3")},
      {{{"query", "x"}}, platform::ScriptOutcome{0, "C:\\only\n", ""}, ToolResult::ok("Found 1 results:\nC:\\only")},
      {{{"query", "x"}, {"limit", 0}}, platform::ScriptOutcome{0, ten, ""}, ToolResult::ok("No files found")},
      {{{"query", "x"}}, platform::ScriptOutcome{0, "", ""}, ToolResult::ok("No files found")},
      {{{"query", "x"}}, platform::ScriptOutcome{1, "", "  denied \n"}, ToolResult::error("Search error: denied")},
      {{{"query", "x"}},
       std::unexpected(platform::ScriptError{platform::ScriptError::Kind::StartFailed, "No such file or directory"}),
       ToolResult::error("Failed to run search: No such file or directory")},
      {{{"action", "find"}, {"query", "x"}},
       platform::ScriptOutcome{},
       ToolResult::error("Unknown action 'find'. Use: search")},
      {{{"query", ""}}, platform::ScriptOutcome{}, ToolResult::error("'query' parameter is required")},
      {Json::object(), platform::ScriptOutcome{}, ToolResult::error("'query' parameter is required")},
  };
  for (const auto& c : cases) {
    test::FakeScriptRunner runner;
    // The refused inputs get an outcome as well, so their expected errors can only come from the
    // input check and not from the run.
    runner.push(c.run);
    EXPECT_EQ(search(spotlight_input(c.input), runner, {}), c.expected) << c.input;
  }
}

TEST(SpotlightToolTest, TheLinuxFormWalksTheFolderInProcess) {
  test::TempDir dir;
  const std::string base = dir.path().string();
  dir.write("Reports/q1-REPORT.txt", "");
  dir.write("Reports/old/report-2020.md", "");
  dir.write(".hidden/report.txt", "");
  dir.write("notes.txt", "");
  // The link's own name matches and is listed, but the walk must not go through it. Otherwise the
  // two matching files under Reports would appear a second time and the count would exceed 4.
  fs::create_directory_symlink(dir.path() / "Reports", dir.path() / "link-to-reports");
  const auto& runner = *platform::system_script_runner();
  const auto found = search(spotlight_input({{"query", "report"}, {"dir", base}}), runner, {});
  ASSERT_FALSE(found.is_error) << found.content;
  EXPECT_TRUE(found.content.starts_with("Found 4 results:\n")) << found.content;
  std::vector<std::string> lines;
  std::istringstream in(found.content);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Directory order is not fixed, so the paths are sorted while the heading stays first.
  // Upper-case letters sort before lower-case ones, which puts link-to-reports last.
  std::sort(lines.begin() + 1, lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Found 4 results:", base + "/Reports", base + "/Reports/old/report-2020.md",
                                      base + "/Reports/q1-REPORT.txt", base + "/link-to-reports"}));
  EXPECT_EQ(found.content.find(".hidden"), std::string::npos);
  // Wildcards in the query keep their meaning: ? takes the 1 in q1-REPORT.txt and * takes the
  // rest.
  EXPECT_EQ(search(spotlight_input({{"query", "q?-*"}, {"dir", base}}), runner, {}),
            ToolResult::ok("Found 1 results:\n" + base + "/Reports/q1-REPORT.txt"));
  // Which match comes first is open, so only the heading is compared: its line must end right
  // after "Found 1 results:".
  EXPECT_EQ(search(spotlight_input({{"query", "report"}, {"dir", base}, {"limit", 1}}), runner, {}).content.find('\n'),
            std::string("Found 1 results:").size());
  // Without a dir the walk starts at HOME, so pointing HOME at the tree makes the result
  // predictable.
  const test::EnvGuard home("HOME", base);
  EXPECT_EQ(search(spotlight_input({{"query", "notes"}}), runner, {}),
            ToolResult::ok("Found 1 results:\n" + base + "/notes.txt"));
  EXPECT_EQ(search(spotlight_input({{"query", "nothing-like-this"}}), runner, {}), ToolResult::ok("No files found"));
}

}  // namespace
}  // namespace vexo::tools::os::spotlight_tool
