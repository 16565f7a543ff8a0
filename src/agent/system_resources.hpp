#pragma once
// The machine's free memory and load, read for the concurrency ceiling.
#include <cstdint>
#include <expected>
#include <string>

namespace vexo::agent {

struct SystemResources {
  std::uint64_t available_bytes = 0;  // physical memory available to new work
  double load_one = 0.0;              // one-minute load average; 0.0 when the system has none
};

// Reads MemAvailable from /proc/meminfo and the first figure of /proc/loadavg (0.0 when unreadable).
// Fails when the available memory cannot be read.
std::expected<SystemResources, std::string> read_system_resources();

}  // namespace vexo::agent
