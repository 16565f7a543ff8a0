#pragma once
// Reading an agent program's "stream-json" output: which lines become which stream events, and how the
// program's exit is reported at the end of a request.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/types.hpp"
#include "platform/process.hpp"

namespace vexo::ai::providers::cli {

// Turns output lines into events, one request at a time. Lines that are not JSON objects of a known type
// are skipped without a trace; so are tool-input fragments and block ends without an open tool call.
class OutputParser {
 public:
  // With `thinking` off, reasoning deltas are dropped.
  explicit OutputParser(bool thinking) : thinking_(thinking) {}

  // Handles one line (without its line feed) and appends the events it gives. Returns false once a final
  // "result" line (success or maximum turns) was handled: no further line is to be read.
  bool handle_line(std::string_view line, std::vector<StreamEvent>& events);

 private:
  struct PendingToolCall {
    std::string id;
    std::string name;
    std::string json;  // the input's fragments as received
  };
  bool thinking_;
  std::optional<PendingToolCall> pending_;
};

// The error text of a finished program: "<command> exited with error", plus ": " and the trimmed standard
// error when there is any. Nothing for exit code 0 and for a wait that failed. A program ended by a signal
// failed too (it never reported success).
std::optional<std::string> exit_error_text(
    std::string_view command, const std::expected<platform::process::ExitStatus, platform::process::Error>& status,
    std::string_view stderr_text);

// How the wait for the program ended, for the log: "exit code 1", "signal 9", "wait failed: <text>".
std::string describe_exit(const std::expected<platform::process::ExitStatus, platform::process::Error>& status);

}  // namespace vexo::ai::providers::cli
