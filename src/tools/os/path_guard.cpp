#include "tools/os/path_guard.hpp"

#include <array>
#include <deque>
#include <vector>

#include "common/fs.hpp"
#include "platform/env.hpp"
#include "tools/user_secrets.hpp"

namespace vexo::tools::os::file_tool {
namespace {

namespace fs = std::filesystem;

// Beside the home folder's secrets (tools/user_secrets.hpp): the shell start files.
constexpr std::array<std::string_view, 5> kGuardHomeEntries = {"/.bashrc", "/.bash_profile", "/.zshrc", "/.zprofile",
                                                               "/.profile"};
constexpr std::array<std::string_view, 3> kGuardSystemEntries = {"/etc/shadow", "/etc/passwd", "/etc/sudoers"};
// The server's own secrets and its database: signing keys, the integration key, the installation id, the
// token of the local tool endpoint (also inside the configuration that hands it to the CLI), the browser
// extension's token, and the database with its journal and index.
constexpr std::array<std::string_view, 9> kGuardDataDirEntries = {
    "settings.json",    ".mcp-key",     "bot_id",           ".agent-mcp-token", "agent-mcp.json",
    ".extension-token", "data/vexo.db", "data/vexo.db-wal", "data/vexo.db-shm"};
// What the desktop starts at the next login (shell start files are guarded above for every origin): no call
// from the cloud, an app or a skill may write here.
constexpr std::array<std::string_view, 4> kGuardLoginHomeEntries = {"/.config/autostart", "/.config/systemd/user",
                                                                    "/.local/share/applications", "/.xprofile"};
// The same folders where the XDG variables move them.
constexpr std::array<std::string_view, 2> kGuardLoginConfigEntries = {"/autostart", "/systemd/user"};
constexpr std::string_view kGuardLoginDataEntry = "/applications";
// Links followed while resolving one path before it counts as a loop (the kernel's own limit).
constexpr int kGuardMaxLinks = 40;

std::optional<std::string> guard_home() {
  auto home = platform::env::var("HOME");
  if (!home || home->empty()) return std::nullopt;
  return *home;
}

// The locations, built afresh at every check (HOME may change).
std::vector<fs::path> guard_locations(const FileContext& context) {
  std::vector<fs::path> out;
  if (const auto home = guard_home()) {
    for (const std::string_view entry : kHomeSecretEntries) out.emplace_back(*home + "/" + std::string(entry));
    for (const std::string_view entry : kGuardHomeEntries) out.emplace_back(*home + std::string(entry));
  }
  for (const std::string_view entry : kGuardSystemEntries) out.emplace_back(std::string(entry));
  if (context.data_dir) {
    for (const std::string_view entry : kGuardDataDirEntries) out.push_back(*context.data_dir / std::string(entry));
  }
  return out;
}

std::vector<fs::path> guard_login_locations() {
  std::vector<fs::path> out;
  if (const auto home = guard_home()) {
    for (const std::string_view entry : kGuardLoginHomeEntries) out.emplace_back(*home + std::string(entry));
  }
  if (const auto config = platform::env::var("XDG_CONFIG_HOME"); config && !config->empty()) {
    for (const std::string_view entry : kGuardLoginConfigEntries) out.emplace_back(*config + std::string(entry));
  }
  if (const auto data = platform::env::var("XDG_DATA_HOME"); data && !data->empty()) {
    out.emplace_back(*data + std::string(kGuardLoginDataEntry));
  }
  return out;
}

bool guard_outside_origin(Origin origin) {
  return origin == Origin::Comm || origin == Origin::App || origin == Origin::Skill;
}

bool guard_writes(std::string_view action) { return action != "read" && action != "grep"; }

// The link-resolved form (see follow_links).
fs::path guard_resolved(const fs::path& absolute) { return follow_links(absolute); }

// The normal form as text, without a trailing separator.
std::string guard_normal_text(const fs::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

SensitiveLocations::SensitiveLocations(std::vector<fs::path> locations) : locations_(std::move(locations)) {
  for (const fs::path& location : locations_) resolved_.push_back(guard_resolved(location));
  for (const auto* list : {&locations_, &resolved_}) {
    for (const fs::path& location : *list) normalized_.push_back(guard_normal_text(location));
  }
}

SensitiveLocations::SensitiveLocations(const FileContext& context) : SensitiveLocations(guard_locations(context)) {}

bool SensitiveLocations::contains(const fs::path& path) const {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  if (error) return false;
  return contains_resolved(absolute.lexically_normal()) || contains_resolved(guard_resolved(absolute));
}

bool SensitiveLocations::contains_resolved(const fs::path& resolved) const {
  // Both sides normalised once, the comparison is a prefix test that ends at a component boundary.
  const std::string candidate = guard_normal_text(resolved);
  for (const std::string& location : normalized_) {
    if (candidate.starts_with(location) &&
        (candidate.size() == location.size() || location == "/" || candidate[location.size()] == '/')) {
      return true;
    }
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
  auto judged = judge_path(path, action, context);
  if (!judged) return std::move(judged.error());
  return std::nullopt;
}

std::expected<fs::path, std::string> judge_path(std::string_view path, std::string_view action,
                                                const FileContext& context) {
  const std::string expanded = expand_path(path);
  if (expanded.empty()) return std::unexpected("invalid path: cannot make an empty path absolute");
  if (common::fs::holds_nul(expanded)) return std::unexpected("invalid path: the path holds a NUL byte");
  std::error_code error;
  const fs::path absolute = fs::absolute(fs::path(expanded), error);
  if (error) return std::unexpected("invalid path: " + error.message());
  const std::string blocked = "blocked: " + std::string(action) + " access to " + std::string(path) + " is restricted";
  // Judged by the text made normal and by where the system will go; the second is also what gets opened.
  const fs::path normal = absolute.lexically_normal();
  const fs::path resolved = guard_resolved(absolute);
  const auto holds = [&](const SensitiveLocations& locations) {
    return locations.contains_resolved(normal) || locations.contains_resolved(resolved);
  };
  if (holds(SensitiveLocations(context))) return std::unexpected(blocked + " (sensitive path)");
  if (guard_outside_origin(context.origin) && guard_writes(action) &&
      holds(SensitiveLocations(guard_login_locations()))) {
    return std::unexpected(blocked + " (starts programs at login)");
  }
  if (context.after_judging) context.after_judging(resolved);
  return resolved;
}

fs::path follow_links(const fs::path& path) {
  std::error_code error;
  // Not made normal first: "link/.." is the folder above the link's target, not the folder holding the link.
  const fs::path absolute = fs::absolute(path, error);
  if (error) return path;
  const fs::path relative = absolute.relative_path();
  std::deque<fs::path> pending(relative.begin(), relative.end());
  fs::path done = absolute.root_path();
  int links = 0;
  while (!pending.empty()) {
    const fs::path part = pending.front();
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      done = done.parent_path();
      continue;
    }
    const fs::path next = done / part;
    const fs::file_status status = fs::symlink_status(next, error);
    if (error || !fs::is_symlink(status)) {
      done = next;
      continue;
    }
    if (++links > kGuardMaxLinks) return absolute;
    const fs::path target = fs::read_symlink(next, error);
    if (error) {
      done = next;
      continue;
    }
    if (target.is_absolute()) done = target.root_path();
    const fs::path rest = target.relative_path();
    pending.insert(pending.begin(), rest.begin(), rest.end());
  }
  return done;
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
