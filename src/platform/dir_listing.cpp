/*
 * Opens the directory once and stats each name relative to that handle, so the entries belong to
 * the directory that was opened even if its path is renamed meanwhile.
 */
#include "platform/dir_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

namespace vexo::platform {

std::optional<std::vector<DirEntry>> list_directory(const std::filesystem::path& dir) {
  const std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
  if (!handle) return std::nullopt;
  const int dir_fd = ::dirfd(handle.get());
  std::vector<DirEntry> entries;
  while (const dirent* entry = ::readdir(handle.get())) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // One stat per entry relative to the open directory, without following links.
    struct stat info {};
    // An entry deleted between readdir and this call fails here and is skipped, leaving the rest
    // of the listing intact.
    if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool is_dir = S_ISDIR(info.st_mode);
    entries.push_back(DirEntry{entry->d_name, is_dir, is_dir ? 0 : static_cast<std::uint64_t>(info.st_size)});
  }
  return entries;
}

}  // namespace vexo::platform
