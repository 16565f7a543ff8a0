/*
 * Feeds hand-built inotify records to decode_inotify_events and compares the notices that come
 * out, with no kernel watch involved. decode_record makes the bytes of a record, and records are
 * joined by adding strings, as in one read from the kernel. TableOfWatches answers the decoder's
 * questions about watch descriptors and notes the renames it is told of. decode_describe turns the
 * notices into one line of text, so a whole case is a single string comparison.
 */
#include "platform/fs_watch_decode.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cstring>
#include <map>
#include <string>

namespace vexo::platform::fs_watch {
namespace {

namespace fs = std::filesystem;

// One record as the kernel writes it: header, then the name padded with NULs to a multiple of 16.
std::string decode_record(int wd, std::uint32_t mask, std::uint32_t cookie = 0, std::string name = {}) {
  // There is always at least one NUL after the name: 5 characters give 16 bytes, and 16 characters
  // give 32. An empty name stays empty, so its record is the bare header with len 0.
  if (!name.empty()) name.resize((name.size() / 16 + 1) * 16, '\0');
  inotify_event header{};
  header.wd = wd;
  header.mask = mask;
  header.cookie = cookie;
  header.len = static_cast<std::uint32_t>(name.size());
  std::string bytes(sizeof header, '\0');
  std::memcpy(bytes.data(), &header, sizeof header);
  return bytes + name;
}

class TableOfWatches final : public WatchTable {
 public:
  std::optional<fs::path> path_of(int wd, std::string_view name) override {
    const auto it = watches.find(wd);
    // An unknown descriptor has no path, and the decoder is expected to pass over its event, as
    // the case with descriptor 9 shows.
    if (it == watches.end()) return std::nullopt;
    // A record without a name is about the watched directory itself, so no trailing slash may be
    // added to its path.
    return name.empty() ? it->second : it->second / name;
  }
  // The call is only noted; the watches map keeps its old paths.
  void renamed(const fs::path& from, const fs::path& to) override { renames.emplace_back(from, to); }
  void forget(int wd) override { watches.erase(wd); }
  // Always reports one made-up entry, so the text of a case shows whether the decoder asked for
  // the content of a new directory.
  void watch_new_directory(const fs::path& dir, std::vector<Event>& found) override {
    found.push_back(Event{EventKind::Create, {dir / "already-there"}});
  }

  std::map<int, fs::path> watches{{1, "/w"}, {2, "/w/sub"}};
  std::vector<std::pair<fs::path, fs::path>> renames;
};

std::string decode_describe(const std::vector<Notice>& notices) {
  std::string out;
  for (const auto& notice : notices) {
    if (!notice) {
      out += "error;";
      continue;
    }
    out += std::to_string(static_cast<int>(notice->kind));
    for (const auto& path : notice->paths) out += " " + path.string();
    out += ";";
  }
  return out;
}

TEST(FsWatchDecode, PairsMovesAndReportsEachChange) {
  // Taking the numbers from the enum keeps the expected texts right if its values change.
  const auto create = std::to_string(static_cast<int>(EventKind::Create));
  const auto modify = std::to_string(static_cast<int>(EventKind::Modify));
  const auto remove = std::to_string(static_cast<int>(EventKind::Remove));
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // Two cases rest on byte counts. The cut-off record is 16 + 16 = 32 bytes long and 20 are kept,
  // so its header promises 16 name bytes and 4 are there. In the last case the len field at offset
  // 12 is overwritten with 5, in little-endian order, and exactly five name bytes follow.
  const Case cases[] = {
      {decode_record(1, IN_CREATE, 0, "a.txt") + decode_record(1, IN_CLOSE_WRITE, 0, "a.txt"),
       create + " /w/a.txt;" + modify + " /w/a.txt;"},
      {decode_record(1, IN_MOVED_FROM, 7, "old") + decode_record(2, IN_MOVED_TO, 7, "new"),
       modify + " /w/old /w/sub/new;"},
      // Halves of different moves: the first left the trees, the second came in.
      {decode_record(1, IN_MOVED_FROM, 7, "gone") + decode_record(1, IN_MOVED_TO, 8, "came"),
       remove + " /w/gone;" + create + " /w/came;"},
      {decode_record(1, IN_CREATE | IN_ISDIR, 0, "d"), create + " /w/d;" + create + " /w/d/already-there;"},
      {decode_record(-1, IN_Q_OVERFLOW) + decode_record(9, IN_DELETE, 0, "unknown-watch") +
           decode_record(2, IN_DELETE, 0, "x"),
       "error;" + remove + " /w/sub/x;"},
      // A record running past the end of the read closes the list; what came before still counts.
      {decode_record(1, IN_MODIFY, 0, "kept") + decode_record(1, IN_CREATE, 0, "cut-off").substr(0, 20),
       modify + " /w/kept;"},
      // A name filling its whole field without a NUL ends where the field ends.
      {decode_record(1, IN_CREATE, 0, "").replace(12, 4, std::string("\x05\0\0\0", 4)) + "abcde",
       create + " /w/abcde;"},
  };
  for (const auto& c : cases) {
    TableOfWatches watches;
    std::vector<Notice> notices;
    decode_inotify_events(c.bytes, watches, notices);
    EXPECT_EQ(decode_describe(notices), c.expected);
  }
}

TEST(FsWatchDecode, ARenamedDirectoryMovesItsWatchesAndAnIgnoredWatchIsForgotten) {
  TableOfWatches watches;
  std::vector<Notice> notices;
  // Both halves carry cookie 3, which makes them one move, and IN_ISDIR marks it as a directory,
  // so the table has to be told. IN_IGNORED is the kernel's word that watch 2 no longer exists.
  decode_inotify_events(decode_record(1, IN_MOVED_FROM | IN_ISDIR, 3, "sub") +
                            decode_record(1, IN_MOVED_TO | IN_ISDIR, 3, "renamed") + decode_record(2, IN_IGNORED),
                        watches, notices);
  ASSERT_EQ(watches.renames.size(), 1u);
  EXPECT_EQ(watches.renames[0].first, fs::path("/w/sub"));
  EXPECT_EQ(watches.renames[0].second, fs::path("/w/renamed"));
  EXPECT_FALSE(watches.watches.contains(2));
}

}  // namespace
}  // namespace vexo::platform::fs_watch
