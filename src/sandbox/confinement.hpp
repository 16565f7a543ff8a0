#pragma once
// Linux confinement with bubblewrap: the dependency check and the command line that runs a command in its
// own user, network, process and session namespaces (no controlling terminal), on a read-only root with fresh
// /dev, /proc and /tmp, writable only where the policy allows, with denied paths masked, reaching the network
// only through the run's two proxy sockets, which socat bridges to 127.0.0.1:3128 (HTTP) and 127.0.0.1:1080
// (SOCKS) inside. The folders where local services keep their sockets (/run, /var/run, $XDG_RUNTIME_DIR,
// /tmp/.X11-unix) are empty inside; a path given inside a hidden folder (the run directory, a writable path) is
// bound back. Once the bridges listen, the command runs through the lockdown step (sandbox/lockdown/), which
// refuses Unix sockets everywhere else and caps the number of processes.
#include <filesystem>
#include <string>
#include <vector>

#include "sandbox/policy.hpp"

namespace vexo::sandbox {

inline constexpr std::uint16_t kInnerHttpPort = 3128;
inline constexpr std::uint16_t kInnerSocksPort = 1080;

struct DependencyReport {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// "bwrap not found", "socat not found", or "bwrap cannot create a sandbox: <its stderr>" when the probe
// `bwrap --unshare-user --unshare-net --ro-bind / / true` fails.
DependencyReport check_dependencies();

struct ConfinedRun {
  std::filesystem::path run_dir;  // writable; holds the two proxy sockets
  std::filesystem::path http_socket;
  std::filesystem::path socks_socket;
  std::filesystem::path runtimes_dir;      // bound read-only when it exists
  std::filesystem::path home;              // where "~/" in the policy's paths points
  std::filesystem::path lockdown_program;  // an executable with the lockdown mode; bound into the run directory
  std::uint64_t process_cap = 0;           // the lockdown's cap on processes and threads
};

// The shell text that runs `command` (itself shell text) confined under the policy.
std::string confined_command(const std::string& command, const SandboxPolicy& policy, const ConfinedRun& run);

}  // namespace vexo::sandbox
