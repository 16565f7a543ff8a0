#pragma once
// Paths the model names: home expansion ("~/notes" -> $HOME/notes) and the guard that keeps read, write,
// edit and grep away from credentials, keys, shell start-up files and the server's own secret and database
// files. A path is judged by its absolute form and by the place it really leads to, resolved as the system
// resolves it: one component at a time, each link followed before a later ".." applies, a dangling one too
// (its target is where a write would create the file), so neither a link nor a linked parent leads around the
// guard. The actions then open that resolved place itself (platform/held_dir.hpp), never the path again by
// name. Calls that come from outside (the cloud, an app, a skill) may in addition not write where the desktop
// finds programs to start at the next login.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/tool.hpp"

namespace vexo::tools::os::file_tool {

// What the file handlers know beyond the input.
struct FileContext {
  std::optional<std::filesystem::path> data_dir;  // its secret files and the database are guarded
  Origin origin = Origin::User;                   // Comm, App and Skill may not write the login start folders
  // Runs between the guard's judgement and the open, with the place judged: lets a test change the file
  // system exactly there.
  std::function<void(const std::filesystem::path&)> after_judging = {};
};

// "~/rest" becomes $HOME + "/" + rest; any other text (and everything without HOME) stays as it is.
std::string expand_path(std::string_view path);

// Nothing when the action may touch the path; otherwise "blocked: <action> access to <path> is restricted
// (sensitive path)", "blocked: <action> access to <path> is restricted (starts programs at login)" for a write
// or edit of an outside origin there, or "invalid path: <reason>".
std::optional<std::string> resolve_path(std::string_view path, std::string_view action, const FileContext& context);

// The guard, answering on success where the path leads: absolute and link-resolved (follow_links), the place
// an action opens. Refusals as for resolve_path.
std::expected<std::filesystem::path, std::string> judge_path(std::string_view path, std::string_view action,
                                                             const FileContext& context);

// The sensitive locations of one moment, with their link-resolved forms, for checking many paths.
class SensitiveLocations {
 public:
  explicit SensitiveLocations(const FileContext& context);
  // Any other list of locations, judged the same way.
  explicit SensitiveLocations(std::vector<std::filesystem::path> locations);
  // True when the absolute or link-resolved form of the path lies in or at a location.
  bool contains(const std::filesystem::path& path) const;
  // The same for a path already absolute and link-resolved: no file-system access.
  bool contains_resolved(const std::filesystem::path& resolved) const;

 private:
  std::vector<std::filesystem::path> locations_;
  std::vector<std::filesystem::path> resolved_;
  std::vector<std::string> normalized_;  // both lists in normal form, for contains_resolved
};

// Where a path really leads: made absolute, and every symbolic link on the way replaced by its target, also
// one whose target does not exist yet; a ".." steps back from where the links before it led. A component
// that does not exist is kept as written. A path caught in a loop of links comes back absolute but unresolved.
std::filesystem::path follow_links(const std::filesystem::path& path);

// True when the candidate is the location or lies below it, compared component by component ("/home/u/.sshkeys"
// is not under "/home/u/.ssh").
bool is_path_under(const std::filesystem::path& candidate, const std::filesystem::path& location);

}  // namespace vexo::tools::os::file_tool
