#pragma once
// The directory walk of glob "**" patterns and of the built-in content search: depth first, entries in the
// order the file system lists them, links never followed (except a root that is one), and directories that
// hold no user content never entered: hidden ones (".git", ".cache") and node_modules, __pycache__, vendor.
// Each folder is entered through the folder above it, never by its path again, so a folder swapped for a
// link during the walk is not entered either.
#include <filesystem>
#include <functional>
#include <string>

#include "platform/held_dir.hpp"

namespace vexo::tools::os {

struct WalkEntry {
  enum class Type { Directory, Symlink, Other, Error };
  std::filesystem::path path;
  Type type = Type::Other;
  const platform::HeldDir* folder = nullptr;  // the folder holding the entry while it is visited; none for the root
  std::string name = {};                      // the entry's name in that folder
};

// True for a directory name the walk never enters.
bool is_pruned_name(const std::string& name);

// Yields the root and every entry below it that is not pruned; stops when visit answers false.
void pruned_walk(const std::filesystem::path& root, const std::function<bool(const WalkEntry&)>& visit);

// The same below a folder already held, whose entries are named under `root`.
void pruned_walk(const platform::HeldDir& folder, const std::filesystem::path& root,
                 const std::function<bool(const WalkEntry&)>& visit);

}  // namespace vexo::tools::os
