#pragma once
// Where the routes put the files of a role or workflow they create, and when they may remove them. A
// directory is named after the row's name; when another row already names that directory, the new row takes
// "<name>-<first 8 characters of its id>" so that no file of another row is replaced. Removal is confined to
// the data directory's package folders and to directories that no other row names.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::server::handlers {

// Whether another row than the one being written names this directory in its pakt_path.
using PathTaken = std::function<bool(const std::string& path)>;

// The directory under `parent` for a row with this name and id: none when the name is not one safe path
// component; "<name>-<id prefix>" when the plain name is taken by another row (none when that is taken too).
std::optional<std::filesystem::path> package_dir_for(const std::filesystem::path& parent, std::string_view name,
                                                     std::string_view id, const PathTaken& taken);

// True when `path` may be removed with a deleted row: it exists, its canonical form lies strictly inside
// "<data dir>/vexo/<folder>" or "<data dir>/user/<folder>", and no other row names it.
bool removable_package_path(const std::filesystem::path& path, const std::filesystem::path& data_dir,
                            std::string_view folder, const PathTaken& taken);

}  // namespace vexo::server::handlers
