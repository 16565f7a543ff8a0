// A task's shell command through the real /bin/sh, and the two ways its end is reported.
#include "tools/tasks/command_step.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/temp_dir.hpp"

namespace vexo::tools::tasks {
namespace {

using namespace std::chrono_literals;

TEST(CommandStep, OutcomesOfScheduledAndManualRuns) {
  struct Case {
    std::string command;
    bool success;
    std::string output;                // scheduled: stdout
    std::optional<std::string> error;  // scheduled
    std::string manual;                // manual result text
  };
  // On failure the scheduled error is the stderr text, or the exit code when stderr is empty; on
  // success stderr shows only in the manual text. The byte \377 is not valid UTF-8 and becomes
  // U+FFFD, the three bytes EF BF BD. The expected literal is split so that the b is not read as
  // another hex digit. Death by signal 9 is reported the shell's way, as 128 + 9 = 137.
  const Case cases[] = {
      {"echo hi", true, "hi\n", std::nullopt, "hi\n"},
      {"echo out; echo bad >&2; exit 2", false, "out\n", "bad\n", "out\n\n[stderr] bad\n"},
      {"exit 3", false, "", "exit code: 3", ""},
      {"echo warn >&2", true, "", std::nullopt, "\n[stderr] warn\n"},
      {"printf 'a\\377b'", true,
       "a\xEF\xBF\xBD"
       "b",
       std::nullopt,
       "a\xEF\xBF\xBD"
       "b"},
      {"kill -9 $$", false, "", "exit code: 137", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The command runs once and both reports are made from the same result, so they cannot differ
    // through a second run.
    const auto run = run_command(c.command);
    const auto scheduled = scheduled_outcome(run);
    EXPECT_EQ(scheduled.success, c.success);
    EXPECT_EQ(scheduled.output, c.output);
    EXPECT_EQ(scheduled.error, c.error);
    const auto manual = manual_result(run);
    EXPECT_EQ(manual.success, c.success);
    EXPECT_EQ(manual.text, c.manual);
  }
}

TEST(CommandStep, KeepsTheNewestBytesOfAChattyCommand) {
  CommandLimits limits;
  limits.max_bytes_per_stream = 4 * 1024 * 1024;
  // Writes 5 MiB of x and then the 4 bytes of END with its newline, 5242884 bytes against a limit
  // of 4194304. The oldest 1048580 bytes have to go for the tail to survive.
  const auto run = run_command("head -c 5242880 /dev/zero | tr '\\0' x; echo END", limits);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out.size(), limits.max_bytes_per_stream);
  EXPECT_TRUE(run->out.ends_with("xEND\n"));
}

TEST(CommandStep, TheEnvironmentIsSanitised) {
  test::EnvGuard secret("JWT_SECRET", "s3cret");
  test::EnvGuard preload("LD_PRELOAD", "/nonexistent.so");
  test::EnvGuard plain("VEXO_PLAIN_VALUE", "kept");
  // The shell expands an unset variable to nothing, so a removed variable shows as an empty pair
  // of brackets.
  const auto run = run_command("echo \"[$JWT_SECRET][$LD_PRELOAD][$VEXO_PLAIN_VALUE]\"");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "[][][kept]\n");
}

TEST(CommandStep, ACommandPastItsLimitIsKilledWithEverythingItStarted) {
  test::TempDir dir;
  const auto marker = dir.path() / "late";
  CommandLimits limits;
  limits.timeout = 300ms;
  const auto started = std::chrono::steady_clock::now();
  // The background subshell would create the marker after one second, while the foreground sleep
  // keeps the command running past its 300 ms limit.
  const auto run = run_command("(sleep 1; touch '" + marker.string() + "') & sleep 30", limits);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().kind, CommandFailure::Kind::TimedOut);
  EXPECT_EQ(scheduled_outcome(run).error, "timed out after 300 ms");
  // Waits beyond the moment the marker would have been written; checking right after the kill
  // would prove nothing.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the background child outlived the time-out";

  // The limit is raised to an hour so that only the stop request can end the second command.
  limits.timeout = std::chrono::minutes(60);
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  const auto stopped = run_command("sleep 30", limits, stop.get_token());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, CommandFailure::Kind::Stopped);
}

}  // namespace
}  // namespace vexo::tools::tasks
