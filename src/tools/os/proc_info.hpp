#pragma once
// What /proc tells about processes: which run a program of a given name, and one process's figures.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::tools::os {

// The figures of /proc/<pid>/stat that a process description shows, in clock ticks.
struct ProcStat {
  std::uint64_t user_ticks = 0;
  std::uint64_t system_ticks = 0;
  std::uint64_t start_ticks = 0;  // after boot
  bool operator==(const ProcStat&) const = default;
};

// Reads the text of /proc/<pid>/stat; nothing when it does not have the expected shape.
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// The processes whose program's base name equals `name` (ignoring case), in increasing id order.
std::vector<std::int64_t> pids_named(std::string_view name);

// A "Name : value" list of the process (name, id, CPU seconds, resident bytes, window title, program path,
// start time); nothing when the process is gone.
std::optional<std::string> describe_process(std::int64_t pid, std::string_view window_title);

}  // namespace vexo::tools::os
