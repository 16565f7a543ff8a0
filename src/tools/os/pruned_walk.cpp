/*
 * Turns a root path or an already held folder into a sequence of visit calls. The path overload
 * settles the roots that cannot be entered, then opens the rest and hands them to the held
 * overload, which checks the root's own name, yields it and starts the recursion in
 * walk_directory. A false from the visitor travels back up the recursion as false, so nothing more
 * is visited after it.
 */
#include "tools/os/pruned_walk.hpp"

namespace vexo::tools::os {
namespace {

namespace fs = std::filesystem;

// The name a directory is judged by: its last component, or the whole text when it has none ("." or "..").
std::string walk_name(const fs::path& path) {
  // Trailing slashes go first because "a/.git/" has an empty last component; "/" itself stays.
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::string name = fs::path(text).filename().string();
  if (name.empty() || name == "." || name == "..") return text;
  return name;
}

// Walks the entries of a held folder; false when the visitor asked to stop.
bool walk_directory(const platform::HeldDir& folder, const fs::path& dir,
                    const std::function<bool(const WalkEntry&)>& visit) {
  const auto entries = folder.list();
  // The folder was already yielded as a Directory, so an unreadable one is seen twice; the answer
  // decides whether its siblings follow.
  if (!entries) return visit({dir, WalkEntry::Type::Error});
  for (const platform::HeldEntry& entry : *entries) {
    const fs::path path = dir / entry.name;
    switch (entry.kind) {
      case platform::EntryKind::Missing:  // gone since the listing
        if (!visit({path, WalkEntry::Type::Error, &folder, entry.name})) return false;
        break;
      case platform::EntryKind::Link:
        if (!visit({path, WalkEntry::Type::Symlink, &folder, entry.name})) return false;
        break;
      case platform::EntryKind::Directory: {
        // Checked for directories alone: a plain file called "vendor" is still yielded.
        if (is_pruned_name(entry.name)) break;
        if (!visit({path, WalkEntry::Type::Directory, &folder, entry.name})) return false;
        const auto child = folder.child(entry.name);
        if (!child) {
          if (!visit({path, WalkEntry::Type::Error, &folder, entry.name})) return false;
          break;
        }
        if (!walk_directory(*child, path, visit)) return false;
        break;
      }
      case platform::EntryKind::Regular:
      case platform::EntryKind::Other:
        if (!visit({path, WalkEntry::Type::Other, &folder, entry.name})) return false;
        break;
    }
  }
  return true;
}

}  // namespace

bool is_pruned_name(const std::string& name) {
  // The length test lets "." through, so a walk of the current directory is not pruned.
  return (name.size() > 1 && name.front() == '.') || name == "node_modules" || name == "__pycache__" ||
         name == "vendor";
}

void pruned_walk(const fs::path& root, const std::function<bool(const WalkEntry&)>& visit) {
  std::error_code error;
  const fs::file_status status = fs::status(root, error);  // a root link to a directory is followed
  // A link whose target cannot be examined is no error here: it falls through and is yielded as a
  // Symlink.
  if (error && !fs::is_symlink(fs::symlink_status(root, error))) {
    visit({root, WalkEntry::Type::Error});
    return;
  }
  if (!fs::is_directory(status)) {
    const bool link = fs::is_symlink(fs::symlink_status(root, error));
    visit({root, link ? WalkEntry::Type::Symlink : WalkEntry::Type::Other});
    return;
  }
  const auto folder = platform::HeldDir::open(root);
  if (!folder) {
    visit({root, WalkEntry::Type::Error});
    return;
  }
  pruned_walk(*folder, root, visit);
}

void pruned_walk(const platform::HeldDir& folder, const fs::path& root,
                 const std::function<bool(const WalkEntry&)>& visit) {
  if (is_pruned_name(walk_name(root))) return;
  if (!visit({root, WalkEntry::Type::Directory})) return;
  walk_directory(folder, root, visit);
}

}  // namespace vexo::tools::os
