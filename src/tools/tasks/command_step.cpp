/*
 * Runs a shell command as a child process and words its result for two kinds of caller.
 * run_command() yields either a finished run, whatever its exit code, or a failure with a kind and
 * a text. scheduled_outcome() and manual_result() take that value and differ in how they present
 * stderr and failures.
 */
#include "tools/tasks/command_step.hpp"

#include "common/text.hpp"
#include "platform/process.hpp"
#include "tools/child_env.hpp"

namespace vexo::tools::tasks {

namespace {

// Whole minutes are named as such and other limits in milliseconds, so nothing is rounded away:
// 3600000 ms gives "60 minutes", while 90000 ms truncates to 1 minute, differs from the limit and
// gives "90000 ms".
std::string limit_text(std::chrono::milliseconds timeout) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(timeout).count();
  if (minutes > 0 && std::chrono::minutes(minutes) == timeout) {
    return "timed out after " + std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
  }
  return "timed out after " + std::to_string(timeout.count()) + " ms";
}

}  // namespace

std::expected<CommandRun, CommandFailure> run_command(std::string_view command, const CommandLimits& limits,
                                                      std::stop_token stop) {
  platform::process::Command spawn;
  spawn.program = "/bin/sh";
  // The command is one argument to -c, so the shell itself parses its quotes, pipes and variables.
  spawn.args = {"-c", std::string(command)};
  spawn.env = tools::sanitized_env_entries();
  spawn.stdin_mode = platform::process::Stdio::Null;
  auto child = platform::process::Process::spawn(spawn);
  if (!child) {
    return std::unexpected(
        CommandFailure{CommandFailure::Kind::Start, "/bin/sh cannot be started: " + child.error().text});
  }
  platform::process::CollectLimits collect;
  collect.max_bytes = limits.max_bytes_per_stream;
  collect.keep_newest = true;
  collect.timeout = limits.timeout;
  auto output = child->read_until_exit(collect, stop);
  if (!output) {
    using Kind = platform::process::Error::Kind;
    switch (output.error().kind) {
      case Kind::TimedOut:
        return std::unexpected(CommandFailure{CommandFailure::Kind::TimedOut, limit_text(limits.timeout)});
      case Kind::Stopped:
        return std::unexpected(CommandFailure{CommandFailure::Kind::Stopped, "stopped"});
      default:
        return std::unexpected(CommandFailure{CommandFailure::Kind::Start, output.error().text});
    }
  }
  CommandRun run;
  run.out = common::text::to_utf8_lossy(output->out);
  run.err = common::text::to_utf8_lossy(output->err);
  // A signal is folded into the exit code as shells do: signal 9 gives 137. Both outcome functions
  // therefore see a killed command as failed.
  if (output->status.code) {
    run.exit_code = *output->status.code;
  } else if (output->status.signal) {
    run.exit_code = 128 + *output->status.signal;
  }
  return run;
}

// The output is kept on a failed run as well. Stderr written by a run that exits with 0 is dropped
// here, whereas manual_result() shows it.
ShellOutcome scheduled_outcome(const std::expected<CommandRun, CommandFailure>& run) {
  if (!run) return ShellOutcome{false, {}, run.error().text};
  if (run->exit_code == 0) return ShellOutcome{true, run->out, std::nullopt};
  return ShellOutcome{false, run->out, run->err.empty() ? "exit code: " + std::to_string(run->exit_code) : run->err};
}

ManualResult manual_result(const std::expected<CommandRun, CommandFailure>& run) {
  if (!run) {
    // Only Start gets the prefix; the texts for a timeout or a stop already read as full messages.
    if (run.error().kind == CommandFailure::Kind::Start)
      return ManualResult{false, "Failed to execute: " + run.error().text};
    return ManualResult{false, run.error().text};
  }
  std::string text = run->out;
  // Output "a" with stderr "b" gives "a", a line break, then "[stderr] b".
  if (!run->err.empty()) text += "\n[stderr] " + run->err;
  return ManualResult{run->exit_code == 0, std::move(text)};
}

}  // namespace vexo::tools::tasks
