#pragma once
// One-time upgrades of the data directory's layout, run at every server start before the skill loader. Each
// version runs once per data directory (a marker file holding "migrated" records it); nothing here fails the
// start-up: every problem is logged and the run goes on with the next item.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace vexo::db::layout_migrations {

// Unpacks one stored package into the directory beside it (success also when that directory already exists);
// the error is the display text to log. The package reader lives above this layer, so start-up hands it in.
using PackageUnpacker = std::function<std::expected<void, std::string>(const std::filesystem::path& package)>;

// Version 2: copies the legacy top-level skills/ (directories, *.yaml, *.yaml.disabled) and tools/ (directories,
// with directory links re-created as links) into user/skills and user/tools, leaving the originals in place
// and never replacing anything already at a destination; then writes .migrated-v2.
void migrate_v2(const std::filesystem::path& data_dir);

// Version 3: unpacks every stored package under vexo/skills, vexo/workflows and vexo/roles beside itself, then
// writes .migrated-v3 (only the marker when there is no vexo/ directory).
void migrate_v3(const std::filesystem::path& data_dir, const PackageUnpacker& unpack);

// Copies the tree under src into dst (created with its parents), following links and replacing existing files.
// The first error ends the copy and is returned; what was copied stays. A directory link leading back into
// the tree being copied, or a destination inside its own source, is an error rather than an endless copy.
std::expected<void, std::filesystem::filesystem_error> copy_dir_recursive(const std::filesystem::path& src,
                                                                          const std::filesystem::path& dst);

// Unpacks every file with the extension exactly "pakt" below dir (links followed, loops walked once) and
// returns how many succeeded; each failure is logged.
std::size_t extract_archives(const std::filesystem::path& dir, const PackageUnpacker& unpack);

}  // namespace vexo::db::layout_migrations
