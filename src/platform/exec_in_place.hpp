#pragma once
// Replacing the running program's image with another program, keeping the process id: what a self-update
// does once the new executable is in place.
#include <filesystem>
#include <string>
#include <vector>

namespace vexo::platform {

// The running process's command line as it was started (argv[0] first), read from /proc/self/cmdline.
std::vector<std::string> own_command_line();

// Runs `program` with `argv` (argv[0] first) in place of this process, with the same environment. Every
// descriptor from 3 up is marked close-on-exec first (listeners opened without the flag would otherwise keep
// the port from the new image) and the signal mask is cleared. Returns only on failure, with the system's text.
std::string exec_in_place(const std::filesystem::path& program, const std::vector<std::string>& argv);

}  // namespace vexo::platform
