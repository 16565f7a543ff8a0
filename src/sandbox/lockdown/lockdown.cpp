#include "sandbox/lockdown/lockdown.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "sandbox/lockdown/ptrace_fence.hpp"
#include "sandbox/lockdown/syscall_filter.hpp"

namespace vexo::sandbox::lockdown {

namespace {

constexpr int kLockdownFailed = 126;
constexpr int kCannotRun = 127;

[[noreturn]] void lockdown_fail(const std::string& reason, int code) {
  std::cerr << reason << std::endl;
  std::_Exit(code);
}

// Inside the sandbox's own user namespace the limit counts only the processes (and threads) in there; outside
// it would count every process of the user. Soft and hard, so the command cannot raise it again.
bool lockdown_cap_processes(rlim_t cap) {
  rlimit current{};
  if (::getrlimit(RLIMIT_NPROC, &current) != 0) return false;
  const rlim_t limit = current.rlim_max == RLIM_INFINITY ? cap : std::min(cap, current.rlim_max);
  const rlimit capped{limit, limit};
  return ::setrlimit(RLIMIT_NPROC, &capped) == 0;
}

}  // namespace

bool is_lockdown_mode(int argc, char** argv) { return argc >= 2 && argv[1] == kLockdownMode; }

void run_lockdown(int argc, char** argv) {
  if (!is_lockdown_mode(argc, argv) || argc < 4) {
    lockdown_fail("sandbox lockdown: expected <process cap> <program> [arguments...]", kLockdownFailed);
  }
  const std::string_view cap_text = argv[2];
  rlim_t cap = 0;
  const auto [end, parsed] = std::from_chars(cap_text.data(), cap_text.data() + cap_text.size(), cap);
  if (parsed != std::errc() || end != cap_text.data() + cap_text.size() || cap == 0) {
    lockdown_fail("sandbox lockdown: invalid process cap " + std::string(cap_text), kLockdownFailed);
  }
  if (!lockdown_cap_processes(cap)) {
    lockdown_fail("sandbox lockdown: cannot cap processes: " + std::string(std::strerror(errno)), kLockdownFailed);
  }
  // The filter sets no_new_privs, which the fence needs; the filter refuses none of the fence's calls.
  if (auto filtered = install_syscall_filter(); !filtered) {
    lockdown_fail("seccomp filter error: " + filtered.error(), kLockdownFailed);
  }
  enter_ptrace_fence();
  ::execvp(argv[3], argv + 3);
  const int error = errno;
  lockdown_fail("sandbox lockdown: cannot run " + std::string(argv[3]) + ": " + std::strerror(error),
                error == ENOENT ? kCannotRun : kLockdownFailed);
}

}  // namespace vexo::sandbox::lockdown
