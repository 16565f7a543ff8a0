// The platform readers of outside output: the file dialog's chosen paths (d), the inotify event records
// of one read (w), decoded against a table of watches kept here in memory, and the web-address check that
// guards what reaches the opener (u).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "common/text.hpp"
#include "dispatch.hpp"
#include "entry_point.hpp"
#include "platform/file_dialog.hpp"
#include "platform/fs_watch_decode.hpp"
#include "platform/url_opener.hpp"

namespace {

namespace fs = std::filesystem;
namespace fs_watch = vexo::platform::fs_watch;
using vexo::fuzz::check;

void read_dialog(std::string_view bytes) {
  for (const auto& path : vexo::platform::file_dialog_paths(bytes)) {
    check(!path.empty() && path.find('\n') == std::string::npos && vexo::common::text::is_valid_utf8(path));
  }
}

// Watches 1 to 3 on a small tree; new directories get the next numbers, without touching the disk.
class MemoryWatches final : public fs_watch::WatchTable {
 public:
  std::optional<fs::path> path_of(int wd, std::string_view name) override {
    const auto it = watches_.find(wd);
    if (it == watches_.end()) return std::nullopt;
    return name.empty() ? it->second : it->second / name;
  }
  void renamed(const fs::path& from, const fs::path& to) override {
    for (auto& [wd, path] : watches_) {
      if (path == from) path = to;
    }
  }
  void forget(int wd) override { watches_.erase(wd); }
  void watch_new_directory(const fs::path& dir, std::vector<fs_watch::Event>& found) override {
    if (watches_.size() < 64) watches_[next_++] = dir;
    found.push_back(fs_watch::Event{fs_watch::EventKind::Create, {dir / "inside"}});
  }

 private:
  std::map<int, fs::path> watches_{{1, "/watched"}, {2, "/watched/a"}, {3, "/watched/a/b"}};
  int next_ = 4;
};

void read_watch(std::string_view bytes) {
  MemoryWatches watches;
  std::vector<fs_watch::Notice> notices;
  fs_watch::decode_inotify_events(bytes, watches, notices);
  for (const auto& notice : notices) {
    if (notice) check(!notice->paths.empty() && notice->paths.size() <= 2);
  }
}

// An accepted address is one argument for the opener: a web scheme, no blank or control byte, never an option.
void read_web_url(std::string_view bytes) {
  if (!vexo::platform::is_web_url(bytes)) return;
  check(vexo::platform::is_openable_url(bytes) && bytes.front() != '-');
  for (const char c : bytes) check(static_cast<unsigned char>(c) > 0x20 && c != 0x7F);
}

constexpr vexo::fuzz::Reader kReaders[] = {{'d', read_dialog}, {'w', read_watch}, {'u', read_web_url}};

}  // namespace

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  vexo::fuzz::dispatch(kReaders, data, size);
  return 0;
}
