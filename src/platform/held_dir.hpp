#pragma once
// A folder opened once and held by its descriptor. A path judged by its text may lead elsewhere a moment
// later, when someone swaps a folder or the file on it for a symbolic link. Opening a link-free path one
// folder at a time without following any link, holding the last folder and opening names inside it without
// following them, reaches exactly the place that was judged, whatever is renamed or relinked meanwhile.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/fs.hpp"

namespace vexo::platform {

// What a name in a folder is, looked at without following it.
enum class EntryKind { Missing, Regular, Directory, Link, Other };

struct HeldEntry {
  std::string name;  // the name's bytes, UTF-8 or not
  EntryKind kind = EntryKind::Other;
};

class HeldDir {
 public:
  // Walks an absolute path that holds no link, never following one: a link on the way fails with ELOOP, and
  // so does a ".." (it could lead anywhere). With create_missing, missing folders are made (0777 less umask).
  static std::expected<HeldDir, std::error_code> open_link_free(const std::filesystem::path& path,
                                                                bool create_missing = false);
  // Opens a folder by path the ordinary way, links followed (a root the caller means to follow).
  static std::expected<HeldDir, std::error_code> open(const std::filesystem::path& path);

  HeldDir(HeldDir&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  HeldDir& operator=(HeldDir&& other) noexcept;
  HeldDir(const HeldDir&) = delete;
  HeldDir& operator=(const HeldDir&) = delete;
  ~HeldDir();

  // The sub-folder `name`; a link at that name fails with ELOOP or ENOTDIR.
  std::expected<HeldDir, std::error_code> child(const std::string& name) const;
  std::expected<EntryKind, std::error_code> kind(const std::string& name) const;
  // Every entry but "." and "..", in listing order, each with its own kind.
  std::expected<std::vector<HeldEntry>, std::error_code> list() const;
  // The regular file `name` for reading (common::fs::open_regular_file_at).
  std::expected<common::fs::ReadHandle, std::error_code> open_for_reading(const std::string& name) const;
  // Appends the bytes to the regular file `name`, created (0666 less umask) when missing; never opens a link
  // (ELOOP) and never waits for a reader of a pipe (anything but a regular file: not_regular_file_error()).
  std::expected<void, std::error_code> append(const std::string& name, std::string_view bytes) const;

  int fd() const { return fd_; }
  // A path that leads any process of this user to the held folder: "/proc/<our pid>/fd/<descriptor>".
  std::filesystem::path proc_path() const;

 private:
  explicit HeldDir(int fd) : fd_(fd) {}
  int fd_;
};

// The proc_path of any descriptor of this process.
std::filesystem::path proc_fd_path(int fd);

}  // namespace vexo::platform
