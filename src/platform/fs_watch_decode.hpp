#pragma once
// The inotify notifier's reading of the kernel's event records into notices, apart from the notifier so it
// can be checked on bytes alone. The notifier's table of watches is reached through WatchTable.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/fs_watch.hpp"

namespace vexo::platform::fs_watch {

// What decoding asks of the notifier's watches.
class WatchTable {
 public:
  virtual ~WatchTable() = default;
  // The path of a watch's entry (name empty: the watched directory itself); nothing for an unknown watch.
  virtual std::optional<std::filesystem::path> path_of(int wd, std::string_view name) = 0;
  // A watched directory was renamed inside the trees.
  virtual void renamed(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // The kernel dropped a watch.
  virtual void forget(int wd) = 0;
  // A directory appeared: watch it and add what it already holds to found as created.
  virtual void watch_new_directory(const std::filesystem::path& dir, std::vector<Event>& found) = 0;
};

// One record as the kernel lays it out: the fixed header, then len bytes of NUL-padded name.
struct InotifyRecord {
  int wd = 0;
  std::uint32_t mask = 0;
  std::uint32_t cookie = 0;
  std::string_view name;  // without its padding
};

// The records of one read, in order. A record whose header or name runs past the end closes the list.
std::vector<InotifyRecord> split_inotify_records(std::string_view bytes);

// The notices of one read's bytes: a move pairs its two halves by cookie into one Modify event (a half
// without its partner is a Remove or a Create), a queue overflow is an error notice.
void decode_inotify_events(std::string_view bytes, WatchTable& watches, std::vector<Notice>& out);

}  // namespace vexo::platform::fs_watch
