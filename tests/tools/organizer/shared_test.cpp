/*
 * Tests the helpers the organizer's scripts rest on: reading dates against a given moment, the
 * wall clock of a zone, escaping for the two kinds of PowerShell literal, and turning a script's
 * outcome into a tool result. Dates and escaping are compared as plain values and outcomes come
 * from a fake runner. The last test starts a real child process to prove that a stop request ends
 * it.
 */
#include "tools/organizer/shared.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/zone.hpp"
#include "support/fake_script_runner.hpp"
#include "support/temp_dir.hpp"

namespace vexo::tools::organizer::shared {
namespace {

using namespace std::chrono_literals;

LocalTime at(int y, unsigned m, unsigned d, int hour, int minute, int second = 0) {
  return LocalTime(date::local_days(date::year(y) / date::month(m) / date::day(d))) + std::chrono::hours(hour) +
         std::chrono::minutes(minute) + std::chrono::seconds(second);
}

TEST(OrganizerDatesTest, ParseDateReadsWordsRelativeDatesAndPatternsAtAFixedNow) {
  // The 15 seconds reveal whether a result keeps the current time of day or starts from the
  // pattern's own time.
  const LocalTime now = at(2025, 3, 10, 14, 30, 15);
  struct Case {
    std::string text;
    std::expected<LocalTime, std::string> expected;
  };
  const auto relative_error = [](std::string text) {
    return std::unexpected("Could not parse relative date: '" + text + "'");
  };
  const auto date_error = [](std::string text) {
    return std::unexpected("Could not parse date: '" + text +
                           "'. Use YYYY-MM-DD HH:MM, MM/DD/YYYY, 'tomorrow', or 'in N days'");
  };
  // Input is trimmed and matched without regard to case. Relative forms keep the time of day:
  // 14:30:15 plus 90 minutes is 16:00:15. Words after the unit are ignored and a negative count
  // goes back. "min" is a known unit, "hrs" and "h" are not, and a count too large to represent is
  // an error, not an overflow. A date without a time means midnight.
  const std::vector<Case> cases = {
      {"  Tomorrow ", at(2025, 3, 11, 14, 30, 15)},
      {"TODAY", now},
      {"in 90 minutes", at(2025, 3, 10, 16, 0, 15)},
      {"in 2 weeks from now", at(2025, 3, 24, 14, 30, 15)},
      {"in -1 days", at(2025, 3, 9, 14, 30, 15)},
      {"In 3 Hours", at(2025, 3, 10, 17, 30, 15)},
      {"in 1 day", at(2025, 3, 11, 14, 30, 15)},
      {"in 5 min", at(2025, 3, 10, 14, 35, 15)},
      {"in 2 hrs", relative_error("in 2 hrs")},
      {"in 1 h", relative_error("in 1 h")},
      {"in 3", relative_error("in 3")},
      {"in three days", relative_error("in three days")},
      {"in 99999999999999 weeks", relative_error("in 99999999999999 weeks")},
      {"2025-03-15", at(2025, 3, 15, 0, 0)},
      {"03/15/2025 14:30", at(2025, 3, 15, 14, 30)},
      {"2025-03-15 10:00", at(2025, 3, 15, 10, 0)},
      {"2025-03-15 10:00:00", date_error("2025-03-15 10:00:00")},
      {"15.03.2025", date_error("15.03.2025")},
      {"2025-02-30", date_error("2025-02-30")},
      {" next friday ", date_error("next friday")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_date(c.text, now), c.expected) << c.text;
}

TEST(OrganizerDatesTest, LocalNowIsTheWallClockOfTheZone) {
  common::ManualClock clock(1'741'617'015);  // 2025-03-10 14:30:15 UTC
  // A null zone gives UTC. Tokyo is nine hours ahead, so 14:30:15 becomes 23:30:15 on the same
  // day.
  EXPECT_EQ(local_now(clock, nullptr), at(2025, 3, 10, 14, 30, 15));
  EXPECT_EQ(local_now(clock, common::zone::find_zone("Asia/Tokyo")), at(2025, 3, 10, 23, 30, 15));
  EXPECT_EQ(format_time(at(2025, 3, 5, 9, 7, 3), "%Y-%m-%dT%H:%M:%S"), "2025-03-05T09:07:03");
}

TEST(OrganizerEscapingTest, DoubleAndSingleQuotedLiteralsGetTheirOwnRules) {
  // PowerShell also accepts curly quotes as string delimiters, so they get a backtick just like
  // the straight one. In the second case the backtick is doubled and the quote gets its own, which
  // makes three in a row. A line feed becomes `n, while a carriage return stays raw.
  const std::vector<std::pair<std::string, std::string>> double_quoted = {
      {"$env", "`$env"},
      {"a`\"b", "a```\"b"},
      {"x\u201Cy\u201D\u201Ez", "x`\u201Cy`\u201D`\u201Ez"},
      {"one\r\ntwo", "one\r`ntwo"},
      {"plain 'text'", "plain 'text'"},
  };
  for (const auto& [in, out] : double_quoted) EXPECT_EQ(escape_ps(in), out) << in;
  // Inside single quotes the escape is doubling, curly variants included. Double quotes and dollar
  // signs have no meaning there and stay as they are.
  EXPECT_EQ(escape_ps_single("it's \u2018a\u2019 \u201Ab\u201B \"c\" $d"),
            "it''s \u2018\u2018a\u2019\u2019 \u201A\u201Ab\u201B\u201B \"c\" $d");
}

TEST(OrganizerRunnerTest, OutcomesBecomeResultsByTheOrganizersRule) {
  struct Case {
    test::FakeScriptRunner::Answer answer;
    ToolResult expected;
  };
  // A failure reports both streams, trimmed and joined by a line break, so "a\n" and " b\n" give
  // "a\nb"; an empty stream adds no break. On success the error stream is ignored. A byte that is
  // not valid UTF-8 is replaced by U+FFFD.
  const std::vector<Case> cases = {
      {platform::ScriptOutcome{0, "", "ignored"}, ToolResult::ok("OK")},
      {platform::ScriptOutcome{0, "  Hidden\r\n", ""}, ToolResult::ok("Hidden")},
      {platform::ScriptOutcome{1, "a\n", " b\n"}, ToolResult::error("a\nb")},
      {platform::ScriptOutcome{1, "", "b"}, ToolResult::error("b")},
      {platform::ScriptOutcome{2, "a", ""}, ToolResult::error("a")},
      {platform::ScriptOutcome{1, "", ""}, ToolResult::error("")},
      {platform::ScriptOutcome{0, "bad \xff byte", ""}, ToolResult::ok("bad \uFFFD byte")},
      {std::unexpected(platform::ScriptError{platform::ScriptError::Kind::StartFailed, "No such file"}),
       ToolResult::error("Failed to run PowerShell: No such file")},
  };
  for (const auto& c : cases) {
    test::FakeScriptRunner runner;
    runner.push(c.answer);
    EXPECT_EQ(run_powershell(runner, "Write-Output 1", {}), c.expected) << c.expected.content;
    const auto requests = runner.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command,
              (platform::ScriptCommand{"powershell", {"-NoProfile", "-Command", "Write-Output 1"}}));
    EXPECT_TRUE(requests[0].hide_console);
  }
}

TEST(OrganizerRunnerTest, AScriptWithANulIsRefusedBeforeAnythingStarts) {
  test::FakeScriptRunner runner;
  // The length of 18 counts the NUL and both quotes; without it the string would stop at the NUL.
  EXPECT_EQ(run_powershell(runner, std::string("Write-Output \"a\0b\"", 18), {}),
            ToolResult::error("Failed to run PowerShell: script contains a NUL character"));
  EXPECT_TRUE(runner.requests().empty());
}

// Runs every request's script as a shell command through the system runner, so a real child is started.
class ShellRunner final : public platform::ScriptRunner {
 public:
  explicit ShellRunner(std::string command) : command_(std::move(command)) {}
  std::expected<platform::ScriptOutcome, platform::ScriptError> run(const platform::ScriptRequest& request,
                                                                    std::stop_token stop) const override {
    platform::ScriptRequest rewritten = request;
    // Replacing the Linux form lets the rest of the request, and the stop token below, pass
    // through the real runner unchanged.
    rewritten.linux_form = platform::ScriptCommand{"/bin/sh", {"-c", command_}};
    return platform::system_script_runner()->run(rewritten, std::move(stop));
  }

 private:
  std::string command_;
};

// Signal 0 delivers nothing and just checks that the pid exists. A child that has ended but was
// not reaped still counts as alive.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(OrganizerRunnerTest, AStopKillsTheChildAndAnswersAFailure) {
  test::TempDir dir;
  const auto pid_file = dir.path() / "pid";
  // The pid is written to a temporary name and then moved, so the file cannot be seen half
  // written. exec replaces the shell with sleep under the same pid, so the recorded number is the
  // process that has to die.
  ShellRunner runner("echo $$ > '" + pid_file.string() + "'.tmp && mv '" + pid_file.string() + ".tmp' '" +
                     pid_file.string() + "' && exec sleep 120");
  std::stop_source stop;
  std::optional<ToolResult> result;
  // run_powershell blocks until the child ends, so it needs its own thread. The result is read
  // after the join, which makes the access free of races.
  std::thread call([&] { result = run_powershell(runner, "Start-Sleep 120", stop.get_token()); });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!std::filesystem::exists(pid_file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(std::filesystem::exists(pid_file));
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  stop.request_stop();
  call.join();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is_error);
  // A stopped script is reported as one that failed to run, not through an exit code.
  EXPECT_TRUE(result->content.starts_with("Failed to run PowerShell: ")) << result->content;
  while (process_alive(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(process_alive(pid));
}

}  // namespace
}  // namespace vexo::tools::organizer::shared
