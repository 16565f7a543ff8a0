/*
 * Searches lists of directories for a program under two rules. The Windows rule only builds
 * candidate strings and leaves the disk check to the caller's probe, while the native rule asks
 * the kernel through is_executable_file. Both cut their lists with the same splitter and stop at
 * the first hit, so the order of the entries decides.
 */
#include "platform/exe_lookup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/env.hpp"

namespace vexo::platform::exe_lookup {

namespace {

// Keeps empty parts, so callers skip them: "a;;b" gives "a", "" and "b", and empty text gives one
// empty part. The views point into text and must not outlive it.
std::vector<std::string_view> exe_lookup_split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::optional<std::string> find_windows_style(std::string_view name, std::optional<std::string_view> path,
                                              std::optional<std::string_view> pathext, const WindowsProbe& probe) {
  if (!path || !pathext || name.empty()) return std::nullopt;
  std::vector<std::string_view> extensions;
  for (const auto ext : exe_lookup_split(*pathext, ';')) {
    if (!ext.empty() && ext.front() == '.') extensions.push_back(ext);
  }
  for (const auto entry : exe_lookup_split(*path, ';')) {
    if (entry.empty()) continue;
    const bool has_slash = entry.back() == '\\' || entry.back() == '/';
    const std::string dir = has_slash ? std::string(entry) : std::string(entry) + '\\';
    for (const auto ext : extensions) {
      const std::string candidate = dir + std::string(name) + std::string(ext);
      // With entry C:\tools, name foo and extension .CMD the probe is asked for C:\tools\foo.CMD;
      // if it answers foo.cmd, the result is C:\tools\foo.cmd.
      if (auto on_disk = probe(candidate)) return dir + *on_disk;
    }
  }
  return std::nullopt;
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat info {};
  // The type check matters because directories usually carry execute permission too and would pass
  // the access test below.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // Effective ids, as the kernel will check them when the program is started.
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path direct(name);
    if (is_executable_file(direct)) return direct;
    return std::nullopt;
  }
  for (const auto entry : exe_lookup_split(path, ':')) {
    if (entry.empty()) continue;
    auto candidate = std::filesystem::path(entry) / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find(std::string_view name) {
  const auto path = env::raw("PATH");
  if (!path) return std::nullopt;
  return find_on_path(name, *path);
}

}  // namespace vexo::platform::exe_lookup
