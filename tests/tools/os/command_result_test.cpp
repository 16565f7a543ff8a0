/*
 * Runs one table of script outcomes through command_result and compares whole results: exit code 0
 * gives a success, exit code 1 an error joining both streams, and a run without an outcome an
 * error made from its ScriptError.
 */
#include "tools/os/command_result.hpp"

#include <gtest/gtest.h>

#include "tools/os/tool_result_print.hpp"

namespace vexo::tools::os {
namespace {

using platform::ScriptError;
using platform::ScriptOutcome;

TEST(CommandResultTest, ExitCodeAndStreamsBecomeTheResult) {
  struct Case {
    std::expected<ScriptOutcome, ScriptError> run;
    ToolResult expected;
  };
  // Empty output on success becomes "OK", and a warning on the error stream is dropped there. The
  // byte 0xFF is no valid UTF-8, so it turns into U+FFFD.
  const std::vector<Case> cases = {
      {ScriptOutcome{0, "", ""}, ToolResult::ok("OK")},
      {ScriptOutcome{0, "  Hidden\r\n", ""}, ToolResult::ok("Hidden")},
      {ScriptOutcome{1, "a", "b"}, ToolResult::error("a\nb")},
      {ScriptOutcome{1, "", "b\n"}, ToolResult::error("\nb")},
      {ScriptOutcome{1, "", ""}, ToolResult::error("")},
      {ScriptOutcome{0, "done", "warning"}, ToolResult::ok("done")},
      {ScriptOutcome{0, "\xff ok", ""}, ToolResult::ok("\xEF\xBF\xBD ok")},
      {std::unexpected(ScriptError{ScriptError::Kind::StartFailed, "No such file or directory"}),
       ToolResult::error("Command 'powershell' failed: No such file or directory")},
      {std::unexpected(ScriptError{ScriptError::Kind::NotAvailable, "PowerShell is not available on this system"}),
       ToolResult::error("PowerShell is not available on this system")},
  };
  for (const auto& c : cases) EXPECT_EQ(command_result("powershell", c.run), c.expected);
}

}  // namespace
}  // namespace vexo::tools::os
