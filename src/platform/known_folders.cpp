/*
 * Finds the per-user configuration folder and the home folder, asking the environment first and
 * the password database when HOME is missing or empty; it does not check that the folder exists.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "platform/env.hpp"

namespace vexo::platform::known_folders {

namespace {
std::optional<std::filesystem::path> home_dir() {
  if (auto home = env::var("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  // getpwuid_r stores the strings that entry points to in this buffer, so it must live until the
  // path is built.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && result->pw_dir[0] != '\0') {
    return std::filesystem::path(result->pw_dir);
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::filesystem::path> roaming_app_data() {
  // The XDG rules ignore a relative XDG_CONFIG_HOME.
  if (auto xdg = env::var("XDG_CONFIG_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    return std::filesystem::path(*xdg);
  }
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> home() { return home_dir(); }

}  // namespace vexo::platform::known_folders
