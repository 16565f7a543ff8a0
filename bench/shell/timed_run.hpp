#pragma once
// One start of a program measured from posix_spawn: to its first answer on standard output, or to its exit, with
// the peak memory the kernel recorded for it. Shared by the benchmarks that put vexo beside the empty program.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vexo::bench {

struct TimedRun {
  std::chrono::nanoseconds elapsed{};
  long max_rss_kb = 0;  // ru_maxrss of the ended process
  int exit_code = -1;   // -1 when it ended by a signal
};

// Spawns the program with the arguments and the parent's environment plus extra ("NAME=value", overriding),
// writes input to its standard input and then times until answer_bytes bytes came on its standard output (zero:
// until it exits). Afterwards closes its input, waits for its end and reads its peak memory. Nothing when the
// spawn fails or the answer never comes.
std::optional<TimedRun> run_timed(const std::string& program, const std::vector<std::string>& args,
                                  const std::vector<std::string>& extra_env, const std::string& input = {},
                                  std::size_t answer_bytes = 0);

// A native-messaging frame: the 4-byte length in the machine's order, then the text.
std::string native_frame(const std::string& text);

}  // namespace vexo::bench
