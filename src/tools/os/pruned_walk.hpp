#pragma once
// The directory walk of glob "**" patterns and of the built-in content search: depth first, entries in the
// order the file system lists them, links never followed (except a root that is one), and directories that
// hold no user content never entered: hidden ones (".git", ".cache") and node_modules, __pycache__, vendor.
#include <filesystem>
#include <functional>

namespace vexo::tools::os {

struct WalkEntry {
  enum class Type { Directory, Symlink, Other, Error };
  std::filesystem::path path;
  Type type = Type::Other;
};

// True for a directory name the walk never enters.
bool is_pruned_name(const std::string& name);

// Yields the root and every entry below it that is not pruned; stops when visit answers false.
void pruned_walk(const std::filesystem::path& root, const std::function<bool(const WalkEntry&)>& visit);

}  // namespace vexo::tools::os
