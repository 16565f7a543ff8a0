#pragma once
// Paths the model names: home expansion ("~/notes" -> $HOME/notes) and the guard that keeps read, write,
// edit and grep away from credentials, keys, shell start-up files and the server's own secret files. A path
// is judged by its absolute form and by its link-resolved form (for a path that does not exist yet, from its
// nearest existing ancestor), so neither a link nor a linked parent leads around the guard.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::tools::os::file_tool {

// What the file handlers know beyond the input.
struct FileContext {
  std::optional<std::filesystem::path> data_dir;  // its settings.json, .mcp-key and bot_id are guarded
};

// "~/rest" becomes $HOME + "/" + rest; any other text (and everything without HOME) stays as it is.
std::string expand_path(std::string_view path);

// Nothing when the action may touch the path; otherwise "blocked: <action> access to <path> is restricted
// (sensitive path)" or "invalid path: <reason>".
std::optional<std::string> resolve_path(std::string_view path, std::string_view action, const FileContext& context);

// The sensitive locations of one moment, with their link-resolved forms, for checking many paths.
class SensitiveLocations {
 public:
  explicit SensitiveLocations(const FileContext& context);
  // True when the absolute or link-resolved form of the path lies in or at a location.
  bool contains(const std::filesystem::path& path) const;
  // The same for a path already absolute and link-resolved: no file-system access.
  bool contains_resolved(const std::filesystem::path& resolved) const;

 private:
  std::vector<std::filesystem::path> locations_;
  std::vector<std::filesystem::path> resolved_;
};

// True when the candidate is the location or lies below it, compared component by component ("/home/u/.sshkeys"
// is not under "/home/u/.ssh").
bool is_path_under(const std::filesystem::path& candidate, const std::filesystem::path& location);

}  // namespace vexo::tools::os::file_tool
