/*
 * Moves an older data directory layout to the current one in two one-time steps, each guarded by
 * its own marker file. The first copies skills and tools into the user folder and leaves the old
 * folders where they are; the second walks the package store and hands each archive to a
 * caller-supplied unpacker. Problems with single entries are logged and skipped, so neither step
 * reports failure to its caller. Both recursive walks follow directory links and carry a trail of
 * resolved directories to stop at loops.
 */
#include "db/layout_migrations.hpp"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <vector>

#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace vexo::db::layout_migrations {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTarget = "vexo_server::migration";
// Only the existence of a marker is tested, so this text is never read back here.
constexpr const char* kMarkerText = "migrated";

// Anything at the path whose metadata can be read.
bool layout_exists(const fs::path& path) {
  // Follows links, so a dangling link counts as absent. An error also gives false, because a
  // status that could not be read is not an existing one.
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

// Anything at all at the path, a dangling link included: a destination never to be replaced.
bool layout_occupied(const fs::path& path) {
  // Does not follow links: for a dangling link this is true where layout_exists is false, which
  // keeps the migration from writing through it.
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// A link to a directory counts as a directory, which the tool migration and both tree walks rely
// on. An error counts as no.
bool layout_is_dir(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec);
}

std::string layout_display(const fs::path& path) { return path.string(); }

// Lists dir into a vector so that a failed listing can be told from an empty one; entries that cannot be
// read end the listing quietly, as an unreadable directory would.
std::expected<std::vector<fs::directory_entry>, std::error_code> layout_list(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(ec);
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  return entries;
}

// Compares whole path components, so /data/skills2 is not within /data/skills although the text
// begins the same. A path is within itself.
bool layout_is_within(const fs::path& inner, const fs::path& outer) {
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

// A failed write is only logged. The marker is then absent and the next call does the migration
// again.
void layout_write_marker(const fs::path& marker, const char* failure_message) {
  if (auto written = common::fs::write_file_atomic(marker, kMarkerText); !written) {
    VLOG_WARN(kTarget, failure_message, {{"error", written.error().message()}});
  }
}

using CopyResult = std::expected<void, fs::filesystem_error>;

// The real source directories on the current copy path; meeting one again means a link loop.
CopyResult layout_copy_tree(const fs::path& src, const fs::path& dst, std::vector<fs::path>& trail) {
  std::error_code ec;
  // Resolving all links gives each directory a single name, without which the loop test on the
  // trail would miss a directory reached by another route.
  const fs::path real_src = fs::canonical(src, ec);
  if (ec) return std::unexpected(fs::filesystem_error("cannot read directory", src, ec));
  const auto loop = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  // The trail holds only the ancestors of the current directory. Two links side by side to the
  // same directory are therefore both copied, and only a link back to an ancestor is refused.
  if (std::find(trail.begin(), trail.end(), real_src) != trail.end()) {
    return std::unexpected(fs::filesystem_error("directory link leads back into the tree being copied", src, loop));
  }
  // The destination need not exist yet, hence the weak form. Copying /a to /a/b is refused here,
  // because the walk would meet its own output and go ever deeper.
  const fs::path real_dst = fs::weakly_canonical(dst, ec);
  if (!ec && layout_is_within(real_dst, real_src)) {
    return std::unexpected(fs::filesystem_error("cannot copy a directory into itself", src, dst, loop));
  }

  fs::create_directories(dst, ec);
  if (ec) return std::unexpected(fs::filesystem_error("cannot create directory", dst, ec));
  fs::directory_iterator it(src, ec);
  if (ec) return std::unexpected(fs::filesystem_error("cannot read directory", src, ec));
  // Pushed only after the last early return before the loop, and popped after it. Errors inside
  // the loop skip the pop, which is harmless because they end the whole copy.
  trail.push_back(real_src);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path target = dst / it->path().filename();
    // A linked directory is copied with its contents and becomes a real directory at the
    // destination.
    if (layout_is_dir(*it)) {
      if (auto copied = layout_copy_tree(it->path(), target, trail); !copied) return copied;
      continue;
    }
    fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(fs::filesystem_error("cannot copy file", it->path(), target, ec));
  }
  trail.pop_back();
  // A failed step of the iterator ends the loop with ec set, so it has to be tested here or a
  // partly listed directory would pass as fully copied.
  if (ec) return std::unexpected(fs::filesystem_error("cannot read directory", src, ec));
  return {};
}

// Accepts a.yaml and a.yaml.disabled, so skills that were switched off move too. The case must
// match, and a name ending in .yml is passed over.
bool layout_is_skill_file(const fs::path& path) {
  const std::string name = common::text::to_utf8_lossy(path.filename().string());
  return name.ends_with(".yaml") || name.ends_with(".yaml.disabled");
}

void layout_migrate_skills(const fs::path& data_dir) {
  const fs::path legacy = data_dir / "skills";
  if (!layout_exists(legacy)) return;
  auto entries = layout_list(legacy);
  if (!entries) {
    VLOG_WARN(kTarget, "failed to read old skills directory", {{"error", entries.error().message()}});
    return;
  }
  const fs::path destination_dir = data_dir / "user" / "skills";
  int count = 0;
  for (const fs::directory_entry& entry : *entries) {
    const fs::path destination = destination_dir / entry.path().filename();
    if (layout_is_dir(entry)) {
      // Whatever already has this name in the new folder wins over the old copy. This also makes a
      // repeated run leave earlier results alone.
      if (layout_occupied(destination)) continue;
      if (auto copied = copy_dir_recursive(entry.path(), destination); !copied) {
        VLOG_WARN(kTarget, "failed to migrate skill directory",
                  {{"src", layout_display(entry.path())}, {"error", copied.error().what()}});
        continue;
      }
      ++count;
      continue;
    }
    if (!layout_is_skill_file(entry.path()) || layout_occupied(destination)) continue;
    std::error_code ec;
    // With no options an existing target is an error, so a file that appears after the check above
    // is still not overwritten.
    fs::copy_file(entry.path(), destination, fs::copy_options::none, ec);
    if (ec) {
      // Built only for its message, which names both paths along with the reason.
      const fs::filesystem_error error("cannot copy file", entry.path(), destination, ec);
      VLOG_WARN(kTarget, "failed to migrate skill file",
                {{"src", layout_display(entry.path())}, {"error", error.what()}});
      continue;
    }
    ++count;
  }
  if (count > 0) VLOG_INFO(kTarget, "migrated skills to user/skills/", {{"count", count}});
}

// Re-creates a legacy tool link at the destination. A relative target is anchored at the legacy folder so that
// the new link, one level deeper, still leads where the old one did. Nothing when the target is unreadable.
std::expected<bool, std::error_code> layout_relink(const fs::path& link, const fs::path& destination) {
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return false;
  // A link data/tools/x to ../shared/x becomes data/tools/../shared/x, which still passes through
  // the old folder. That folder has to stay for such links to work.
  if (target.is_relative()) target = link.parent_path() / target;
  fs::create_directory_symlink(target, destination, ec);
  if (ec) return std::unexpected(ec);
  return true;
}

void layout_migrate_tools(const fs::path& data_dir) {
  const fs::path legacy = data_dir / "tools";
  if (!layout_exists(legacy)) return;
  auto entries = layout_list(legacy);
  if (!entries) {
    VLOG_WARN(kTarget, "failed to read old tools directory", {{"error", entries.error().message()}});
    return;
  }
  const fs::path destination_dir = data_dir / "user" / "tools";
  int count = 0;
  for (const fs::directory_entry& entry : *entries) {
    const std::string name = entry.path().filename().string();
    // Plain files and hidden directories are not tools. A link to a directory passes, because
    // layout_is_dir follows it.
    if (!layout_is_dir(entry) || name.starts_with('.')) continue;
    const fs::path destination = destination_dir / entry.path().filename();
    if (layout_occupied(destination)) continue;
    std::error_code ec;
    // Tested before copying so that a linked tool stays a link and is not turned into a separate
    // copy. If the link state cannot be read, the entry is copied like a normal directory.
    const bool is_link = entry.is_symlink(ec) && !ec;
    if (is_link) {
      auto linked = layout_relink(entry.path(), destination);
      if (!linked) {
        const fs::filesystem_error error("cannot create directory link", entry.path(), destination, linked.error());
        VLOG_WARN(kTarget, "failed to migrate tool symlink",
                  {{"src", layout_display(entry.path())}, {"error", error.what()}});
      } else if (*linked) {
        // A result of false, for a link whose target could not be read, is neither counted nor
        // logged.
        ++count;
      }
      continue;
    }
    if (auto copied = copy_dir_recursive(entry.path(), destination); !copied) {
      VLOG_WARN(kTarget, "failed to migrate tool directory",
                {{"src", layout_display(entry.path())}, {"error", copied.error().what()}});
      continue;
    }
    ++count;
  }
  if (count > 0) VLOG_INFO(kTarget, "migrated tools to user/tools/", {{"count", count}});
}

// The text after the last "." of the name, case-sensitive; a name whose only "." leads it has none.
bool layout_has_pakt_extension(const std::string& name) {
  // "a.b.pakt" qualifies, while ".pakt", "pakt" and "a.PAKT" do not. For a name ending in a dot
  // the comparison starts at the end of the string, which is allowed and gives no match.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.compare(dot + 1, std::string::npos, "pakt") == 0;
}

// Returns the number of archives unpacked in dir and below. Directories that cannot be listed
// count as zero.
std::size_t layout_extract_below(const fs::path& dir, const PackageUnpacker& unpack, std::vector<fs::path>& trail) {
  std::error_code ec;
  const fs::path real_dir = fs::canonical(dir, ec);
  if (!ec && std::find(trail.begin(), trail.end(), real_dir) != trail.end()) return 0;  // a link loop
  // The listing is complete before the first archive is unpacked, so directories the unpacker adds
  // here are not walked in this pass.
  auto entries = layout_list(dir);
  if (!entries) return 0;
  // If the path could not be resolved, the unresolved one goes on the trail, so that the pop at
  // the end always has its partner.
  trail.push_back(ec ? dir : real_dir);
  std::size_t extracted = 0;
  for (const fs::directory_entry& entry : *entries) {
    if (layout_is_dir(entry)) {
      extracted += layout_extract_below(entry.path(), unpack, trail);
      continue;
    }
    if (!layout_has_pakt_extension(entry.path().filename().string())) continue;
    if (auto unpacked = unpack(entry.path()); !unpacked) {
      VLOG_WARN(kTarget, "failed to extract .pakt archive",
                {{"path", layout_display(entry.path())}, {"error", unpacked.error()}});
      continue;
    }
    ++extracted;
  }
  trail.pop_back();
  return extracted;
}

}  // namespace

// The marker comes last, so an interrupted run starts over and skips what is already in place. It
// is written even after warnings, so entries that failed are not tried again.
void migrate_v2(const fs::path& data_dir) {
  const fs::path marker = data_dir / ".migrated-v2";
  if (layout_exists(marker)) return;
  VLOG_INFO(kTarget, "running one-time migration to sealed .pakt directory layout");
  layout_migrate_skills(data_dir);
  layout_migrate_tools(data_dir);
  layout_write_marker(marker, "failed to write migration marker");
  VLOG_INFO(kTarget, "migration complete");
}

void migrate_v3(const fs::path& data_dir, const PackageUnpacker& unpack) {
  const fs::path marker = data_dir / ".migrated-v3";
  if (layout_exists(marker)) return;
  const fs::path store = data_dir / "vexo";
  // Without a store there is nothing to unpack, and the marker spares later calls the check.
  if (!layout_exists(store)) {
    layout_write_marker(marker, "failed to write extraction migration marker");
    return;
  }
  VLOG_INFO(kTarget, "extracting .pakt archives to sibling directories");
  std::size_t total = 0;
  // Only these three folders of the store are searched, each with its subfolders. One that is
  // missing is skipped without a message.
  for (const char* kind : {"skills", "workflows", "roles"}) {
    const fs::path dir = store / kind;
    if (layout_exists(dir)) total += extract_archives(dir, unpack);
  }
  if (total > 0) VLOG_INFO(kTarget, "extracted .pakt archives", {{"count", static_cast<std::uint64_t>(total)}});
  layout_write_marker(marker, "failed to write extraction migration marker");
}

// Starts each copy with an empty trail, so separate calls cannot take each other's directories for
// loops.
std::expected<void, fs::filesystem_error> copy_dir_recursive(const fs::path& src, const fs::path& dst) {
  std::vector<fs::path> trail;
  return layout_copy_tree(src, dst, trail);
}

std::size_t extract_archives(const fs::path& dir, const PackageUnpacker& unpack) {
  std::vector<fs::path> trail;
  return layout_extract_below(dir, unpack, trail);
}

}  // namespace vexo::db::layout_migrations
