#pragma once
// Ending a process of the machine by its id, for process control (not a child of ours: those are ended
// through their Process handle).
#include <cstdint>
#include <expected>
#include <string>

namespace vexo::platform::process {

// Sends SIGKILL to the one process with this id (1 or more). An id beyond the system's range names no
// process. The error is the system's text ("No such process", "Operation not permitted").
std::expected<void, std::string> force_kill(std::int64_t pid);

}  // namespace vexo::platform::process
