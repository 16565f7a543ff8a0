#include "tools/os/pruned_walk.hpp"

namespace vexo::tools::os {
namespace {

namespace fs = std::filesystem;

// The name a directory is judged by: its last component, or the whole text when it has none ("." or "..").
std::string walk_name(const fs::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::string name = fs::path(text).filename().string();
  if (name.empty() || name == "." || name == "..") return text;
  return name;
}

// Walks the entries of a directory; false when the visitor asked to stop.
bool walk_directory(const fs::path& dir, const std::function<bool(const WalkEntry&)>& visit) {
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) return visit({dir, WalkEntry::Type::Error});
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return visit({dir, WalkEntry::Type::Error});
    std::error_code type_error;
    const fs::file_status status = it->symlink_status(type_error);
    if (type_error) {
      if (!visit({it->path(), WalkEntry::Type::Error})) return false;
      continue;
    }
    if (fs::is_symlink(status)) {
      if (!visit({it->path(), WalkEntry::Type::Symlink})) return false;
    } else if (fs::is_directory(status)) {
      if (is_pruned_name(walk_name(it->path()))) continue;
      if (!visit({it->path(), WalkEntry::Type::Directory})) return false;
      if (!walk_directory(it->path(), visit)) return false;
    } else if (!visit({it->path(), WalkEntry::Type::Other})) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_pruned_name(const std::string& name) {
  return (name.size() > 1 && name.front() == '.') || name == "node_modules" || name == "__pycache__" ||
         name == "vendor";
}

void pruned_walk(const fs::path& root, const std::function<bool(const WalkEntry&)>& visit) {
  std::error_code error;
  const fs::file_status status = fs::status(root, error);  // a root link to a directory is followed
  if (error && !fs::is_symlink(fs::symlink_status(root, error))) {
    visit({root, WalkEntry::Type::Error});
    return;
  }
  if (!fs::is_directory(status)) {
    const bool link = fs::is_symlink(fs::symlink_status(root, error));
    visit({root, link ? WalkEntry::Type::Symlink : WalkEntry::Type::Other});
    return;
  }
  if (is_pruned_name(walk_name(root))) return;
  if (!visit({root, WalkEntry::Type::Directory})) return;
  walk_directory(root, visit);
}

}  // namespace vexo::tools::os
