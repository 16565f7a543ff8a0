/*
 * Finds processes by program name and describes one as a block of "Key : value" lines, working
 * from the text files and links under /proc. pids_named walks the numeric directories there;
 * describe_process combines the stat, status and exe entries of one pid, with parse_proc_stat
 * supplying the tick counts for CPU and start time. A process can end between two reads, so
 * details that cannot be read become blank or zero.
 */
#include "tools/os/proc_info.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "tools/os/window_list.hpp"

namespace vexo::tools::os {
namespace {

// /proc reports times in USER_HZ ticks, which Linux fixes at 100 for every architecture it exports them on.
constexpr double kProcTicksPerSecond = 100.0;

// The whole text has to be one decimal number: "", "-1", "12a" and a value beyond 64 bits give
// nothing.
std::optional<std::uint64_t> proc_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The value of a "Key: value" line of a /proc text file.
std::optional<std::string> proc_field(const std::string& text, std::string_view key) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The min covers a last line without a newline, where find returns npos.
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    const std::string_view line = std::string_view(text).substr(pos, end - pos);
    // The character after the key must be a separator, so a longer key that begins the same way
    // does not match. The space form is needed for "btime" in /proc/stat, which has no colon.
    if (line.starts_with(key) && line.size() > key.size() && (line[key.size()] == ':' || line[key.size()] == ' ')) {
      return std::string(common::text::trim(line.substr(key.size() + 1)));
    }
    pos = end + 1;
  }
  return std::nullopt;
}

std::string proc_start_time(std::uint64_t start_ticks) {
  const auto stat = common::fs::read_file("/proc/stat");
  if (!stat) return {};
  const auto boot = proc_field(*stat, "btime");
  const auto boot_seconds = boot ? proc_number(*boot) : std::nullopt;
  if (!boot_seconds) return {};
  // Start ticks count from boot: with btime 1700000000 and 12345 ticks, 123.45 seconds are cut to
  // 123 and the result is 1700000123, then shown in local time.
  const std::time_t started =
      static_cast<std::time_t>(*boot_seconds + static_cast<std::uint64_t>(start_ticks / kProcTicksPerSecond));
  std::tm local{};
  localtime_r(&started, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  // The program name in parentheses may itself hold spaces and parentheses: the fields follow the last ')'.
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> fields;
  std::string_view rest = text.substr(close + 1);
  while (!rest.empty()) {
    const std::size_t start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
    fields.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  // After the name: state (3), ..., utime (14), stime (15), ..., starttime (22).
  if (fields.size() < 20) return std::nullopt;
  // Field n of the stat line sits at index n - 3, because the pid and the name were cut off: utime
  // 14 is at 11, stime 15 at 12, starttime 22 at 19.
  const auto user = proc_number(fields[11]);
  const auto system = proc_number(fields[12]);
  const auto start = proc_number(fields[19]);
  if (!user || !system || !start) return std::nullopt;
  return ProcStat{*user, *system, *start};
}

std::vector<std::int64_t> pids_named(std::string_view name) {
  std::vector<std::int64_t> pids;
  std::error_code error;
  // The error_code forms keep the walk from throwing; a failure ends it and the pids found so far
  // are returned.
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const auto pid = proc_number(it->path().filename().string());
    // Skips entries that are not processes, such as "self" or "meminfo".
    if (!pid || *pid == 0) continue;
    const std::string program = process_name(static_cast<std::int64_t>(*pid));
    if (!program.empty() && same_process_name(program, name)) pids.push_back(static_cast<std::int64_t>(*pid));
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::optional<std::string> describe_process(std::int64_t pid, std::string_view window_title) {
  const std::string dir = "/proc/" + std::to_string(pid);
  // An unreadable stat file is the one case that yields no description; if it reads but does not
  // parse, CPU and StartTime stay blank.
  const auto stat_text = common::fs::read_file(dir + "/stat");
  if (!stat_text) return std::nullopt;
  const auto stat = parse_proc_stat(*stat_text);
  const auto status = common::fs::read_file(dir + "/status");
  std::uint64_t resident = 0;
  if (status) {
    if (const auto rss = proc_field(*status, "VmRSS")) {
      // The field reads like "5120 kB": the part before the space, times 1024, gives 5242880
      // bytes. Without a VmRSS line, as for kernel threads, the size stays 0.
      const std::string_view kb = common::text::trim(std::string_view(*rss).substr(0, rss->find(' ')));
      resident = proc_number(kb).value_or(0) * 1024;
    }
  }
  std::error_code error;
  // Reading this link can be refused for another user's process; Path is then left empty.
  const auto exe = std::filesystem::read_symlink(dir + "/exe", error);
  char cpu[32] = "";
  if (stat) {
    // User and system time together: 250 and 50 ticks print as "3.00" seconds.
    std::snprintf(cpu, sizeof cpu, "%.2f",
                  static_cast<double>(stat->user_ticks + stat->system_ticks) / kProcTicksPerSecond);
  }
  std::string out;
  out += "Name            : " + process_name(pid) + "\n";
  out += "Id              : " + std::to_string(pid) + "\n";
  out += "CPU             : " + std::string(cpu) + "\n";
  out += "WorkingSet64    : " + std::to_string(resident) + "\n";
  out += "MainWindowTitle : " + std::string(window_title) + "\n";
  out += "Path            : " + (error ? std::string() : common::text::to_utf8_lossy(exe.string())) + "\n";
  out += "StartTime       : " + (stat ? proc_start_time(stat->start_ticks) : std::string()) + "\n";
  return out;
}

}  // namespace vexo::tools::os
