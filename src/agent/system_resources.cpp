/*
 * Scans two /proc text files, treating memory as required and load as optional: a memory problem
 * returns at once with an error text, before the load is read.
 */
#include "agent/system_resources.hpp"

#include <fstream>
#include <sstream>

namespace vexo::agent {

std::expected<SystemResources, std::string> read_system_resources() {
  SystemResources out;
  std::ifstream meminfo("/proc/meminfo");
  if (!meminfo) return std::unexpected("cannot open /proc/meminfo");
  std::string line;
  bool found = false;
  while (std::getline(meminfo, line)) {
    if (!line.starts_with("MemAvailable:")) continue;
    // 13 is the length of "MemAvailable:"; extraction skips the padding, so "2048 kB" gives 2048,
    // then 2097152 bytes.
    std::istringstream fields(line.substr(13));
    std::uint64_t kib = 0;
    if (!(fields >> kib)) return std::unexpected("unreadable MemAvailable line");
    out.available_bytes = kib * 1024;
    found = true;
    break;
  }
  if (!found) return std::unexpected("no MemAvailable in /proc/meminfo");
  std::ifstream loadavg("/proc/loadavg");
  if (!(loadavg >> out.load_one)) out.load_one = 0.0;
  return out;
}

}  // namespace vexo::agent
