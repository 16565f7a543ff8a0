#pragma once
// The last step inside a confinement, run as a hidden mode of the vexo executable itself (so an update, which
// replaces only the executable, always brings a matching one): after the proxy bridges are up it caps the number
// of processes, fences the command off from the bridges, refuses Unix sockets to everything the command starts,
// and execs the command. Its command line never changes, since a server started before an update runs the
// updated executable in this mode:
//   <executable> --sandbox-lockdown <process cap> <program> [arguments...]
#include <cstdint>
#include <string_view>

namespace vexo::sandbox::lockdown {

inline constexpr std::string_view kLockdownMode = "--sandbox-lockdown";
// High enough for the threads of runtimes (the limit counts threads), low enough to stop a fork bomb.
inline constexpr std::uint64_t kDefaultProcessCap = 1024;

// True when the command line asks for this mode; main() answers it before anything else.
bool is_lockdown_mode(int argc, char** argv);

// Carries out the mode: becomes the command, or ends the process at once (no exit handlers: nothing else of the
// program has started) with 126 after a failed lockdown step (the command never runs without it) or 127 when the
// program does not exist, the reason on standard error.
[[noreturn]] void run_lockdown(int argc, char** argv);

}  // namespace vexo::sandbox::lockdown
