#pragma once
// One run of an agent command-line program: started with its arguments, the prompt written to its standard
// input, its standard error collected, and its standard output read into a stream channel.
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "ai/provider.hpp"
#include "platform/process.hpp"

namespace vexo::ai::providers::cli {

// What one request hands to its program.
struct RunRequest {
  std::filesystem::path program;  // the absolute path found when the program was detected
  std::string command;            // its name ("claude"), used in log lines and error texts
  std::vector<std::string> args;
  std::string prompt;  // written to standard input, which is then closed
  bool thinking = false;
};

// Starts the program in its own process group and returns the receiving end of its event stream, which a
// detached reader thread fills until the program has exited. Cancelling `stop` or dropping the receiver
// kills the whole group. Fails with a request error ("failed to start <command>: <reason>") when the program
// cannot be started; nothing runs then.
std::expected<StreamReceiver, ProviderError> start_run(RunRequest request, std::stop_token stop = {});

// Reads the program's standard error to its end; its text trimmed, or empty after a read failure, a stop
// or output that is not UTF-8.
std::string collect_stderr(platform::process::Process& process, std::stop_token stop);

}  // namespace vexo::ai::providers::cli
