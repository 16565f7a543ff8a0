#include "tools/os/path_guard.hpp"

#include <array>
#include <vector>

#include "platform/env.hpp"

namespace vexo::tools::os::file_tool {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 14> kGuardHomeEntries = {
    "/.ssh",         "/.aws",    "/.config/gcloud",  "/.azure",  "/.gnupg",        "/.docker/config.json",
    "/.kube/config", "/.npmrc",  "/.password-store", "/.bashrc", "/.bash_profile", "/.zshrc",
    "/.zprofile",    "/.profile"};
constexpr std::array<std::string_view, 3> kGuardSystemEntries = {"/etc/shadow", "/etc/passwd", "/etc/sudoers"};
// The server's own secrets: signing keys, the integration key and the installation id.
constexpr std::array<std::string_view, 3> kGuardDataDirEntries = {"settings.json", ".mcp-key", "bot_id"};

std::optional<std::string> guard_home() {
  auto home = platform::env::var("HOME");
  if (!home || home->empty()) return std::nullopt;
  return *home;
}

// The locations, built afresh at every check (HOME may change).
std::vector<fs::path> guard_locations(const FileContext& context) {
  std::vector<fs::path> out;
  if (const auto home = guard_home()) {
    for (const std::string_view entry : kGuardHomeEntries) out.emplace_back(*home + std::string(entry));
  }
  for (const std::string_view entry : kGuardSystemEntries) out.emplace_back(std::string(entry));
  if (context.data_dir) {
    for (const std::string_view entry : kGuardDataDirEntries) out.push_back(*context.data_dir / std::string(entry));
  }
  return out;
}

// The link-resolved form: the existing part of the path resolved, the rest appended; the path itself when
// nothing can be resolved.
fs::path guard_resolved(const fs::path& absolute) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(absolute, error);
  return error ? absolute : resolved;
}

}  // namespace

SensitiveLocations::SensitiveLocations(const FileContext& context) : locations_(guard_locations(context)) {
  for (const fs::path& location : locations_) resolved_.push_back(guard_resolved(location));
}

bool SensitiveLocations::contains(const fs::path& path) const {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error).lexically_normal();
  if (error) return false;
  for (const fs::path& location : locations_) {
    if (is_path_under(absolute, location)) return true;
  }
  return contains_resolved(guard_resolved(absolute));
}

bool SensitiveLocations::contains_resolved(const fs::path& resolved) const {
  for (std::size_t i = 0; i < locations_.size(); ++i) {
    if (is_path_under(resolved, locations_[i]) || is_path_under(resolved, resolved_[i])) return true;
  }
  return false;
}

std::string expand_path(std::string_view path) {
  if (!path.starts_with("~/")) return std::string(path);
  const auto home = guard_home();
  if (!home) return std::string(path);
  return *home + "/" + std::string(path.substr(2));
}

std::optional<std::string> resolve_path(std::string_view path, std::string_view action, const FileContext& context) {
  const std::string expanded = expand_path(path);
  if (expanded.empty()) return "invalid path: cannot make an empty path absolute";
  std::error_code error;
  const fs::path absolute = fs::absolute(fs::path(expanded), error).lexically_normal();
  if (error) return "invalid path: " + error.message();
  if (!SensitiveLocations(context).contains(absolute)) return std::nullopt;
  return "blocked: " + std::string(action) + " access to " + std::string(path) + " is restricted (sensitive path)";
}

bool is_path_under(const fs::path& candidate, const fs::path& location) {
  const fs::path c = candidate.lexically_normal();
  const fs::path l = location.lexically_normal();
  auto ci = c.begin();
  for (auto li = l.begin(); li != l.end(); ++li) {
    if (li->empty()) continue;  // a trailing separator
    while (ci != c.end() && ci->empty()) ++ci;
    if (ci == c.end() || *ci != *li) return false;
    ++ci;
  }
  return true;
}

}  // namespace vexo::tools::os::file_tool
