/*
 * Reads back the process's own arguments and replaces its image by execv, undoing on failure the
 * signal mask change but not the close-on-exec marks.
 */
#include "platform/exec_in_place.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vexo::platform {

std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> argv;
  std::size_t start = 0;
  // Each argument ends in a NUL, so the bytes a, NUL, NUL, b, NUL give "a", "" and "b", with no
  // extra empty argument at the end.
  while (start < raw.size()) {
    const auto end = raw.find('\0', start);
    argv.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return argv;
}

std::string exec_in_place(const std::filesystem::path& program, const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const auto& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) return std::strerror(errno);
  // A blocked signal stays blocked across exec, so the new image would otherwise start with this
  // thread's mask.
  sigset_t none;
  sigset_t previous;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, &previous);
  ::execv(program.c_str(), pointers.data());
  // Taken before the mask is restored, as that call could change errno.
  const std::string failure = std::strerror(errno);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return failure;
}

}  // namespace vexo::platform
