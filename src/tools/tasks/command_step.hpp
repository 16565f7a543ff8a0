#pragma once
// Running a task's shell command, for scheduled runs, runs started by hand and the agent's event tool alike:
// /bin/sh -c with the sanitised child environment, no input, the newest 4 MiB of each stream, and a time limit
// after which the command's whole process group is killed.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vexo::tools::tasks {

struct CommandLimits {
  std::chrono::milliseconds timeout = std::chrono::minutes(60);
  std::size_t max_bytes_per_stream = 4 * 1024 * 1024;
};

// How a command ended. Texts are UTF-8 with invalid sequences replaced by U+FFFD.
struct CommandRun {
  std::string out;
  std::string err;
  int exit_code = 0;  // 128 + the signal when a signal ended it
};

// Why a command gave no run: it could not start, ran past its limit, or was stopped.
struct CommandFailure {
  enum class Kind { Start, TimedOut, Stopped };
  Kind kind;
  std::string text;  // "/bin/sh cannot be started: ...", "timed out after 60 minutes", "stopped"
};

// Runs the command to its end; `stop` kills it (the server is shutting down).
std::expected<CommandRun, CommandFailure> run_command(std::string_view command, const CommandLimits& limits = {},
                                                      std::stop_token stop = {});

// A scheduled shell job's outcome: success exactly on exit code 0; the output is stdout; a failure's error is
// stderr, or "exit code: N" when stderr is empty, or the failure text when no run happened.
struct ShellOutcome {
  bool success = false;
  std::string output;
  std::optional<std::string> error;
};
ShellOutcome scheduled_outcome(const std::expected<CommandRun, CommandFailure>& run);

// A hand-started run's result text: stdout, plus "\n[stderr] " and stderr when stderr is not empty; a command
// that could not start gives "Failed to execute: " and the reason. Success exactly on exit code 0.
struct ManualResult {
  bool success = false;
  std::string text;
};
ManualResult manual_result(const std::expected<CommandRun, CommandFailure>& run);

}  // namespace vexo::tools::tasks
