#include "platform/process_signal.hpp"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace vexo::platform::process {

std::expected<void, std::string> force_kill(std::int64_t pid) {
  // As a pid_t a larger id turns negative and would name a process group, or every process (-1).
  if (pid < 1 || pid > std::numeric_limits<pid_t>::max()) return std::unexpected(std::string(std::strerror(ESRCH)));
  if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

}  // namespace vexo::platform::process
