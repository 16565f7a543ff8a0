#pragma once
// Directory walkers of the package subsystem: finding package files and finding artifact directories (skills,
// roles) by their definition file. Both follow directory links but never walk around a link loop, and
// neither reports anything: directories that cannot be listed are passed over.
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace vexo::pakt::reader {

// Hands each directory below root that holds an entry named like marker (ASCII case ignored) to the visitor,
// without descending into it; other directories are searched further. The root itself is never tested.
void find_artifact_dirs(const std::filesystem::path& root, std::string_view marker,
                        const std::function<void(const std::filesystem::path&)>& visitor);

}  // namespace vexo::pakt::reader

namespace vexo::pakt::registry {

// Appends every file below dir whose extension is exactly "pakt", depth first in listing order; directories
// whose name begins with "." are skipped with everything in them.
void collect_pakt_files(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out);

}  // namespace vexo::pakt::registry
