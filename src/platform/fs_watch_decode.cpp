/*
 * Cuts the bytes of one read into records and translates them in order into notices. The only
 * state kept between records is the first half of a move, held back until the next record shows
 * whether its partner follows. Nothing is carried over to the next call.
 */
#include "platform/fs_watch_decode.hpp"

#include <sys/inotify.h>

#include <cstring>
#include <string>

namespace vexo::platform::fs_watch {

std::vector<InotifyRecord> split_inotify_records(std::string_view bytes) {
  std::vector<InotifyRecord> records;
  while (bytes.size() >= sizeof(inotify_event)) {
    // Copied out: the records of a read are aligned, but nothing here relies on it.
    inotify_event header{};
    std::memcpy(&header, bytes.data(), sizeof header);
    bytes.remove_prefix(sizeof header);
    if (header.len > bytes.size()) break;
    std::string_view name = bytes.substr(0, header.len);
    // Drops the padding: "a.txt" sent in 16 bytes is cut to 5 characters. The view still points
    // into bytes.
    name = name.substr(0, name.find('\0'));
    bytes.remove_prefix(header.len);
    records.push_back(InotifyRecord{header.wd, header.mask, header.cookie, name});
  }
  return records;
}

void decode_inotify_events(std::string_view bytes, WatchTable& watches, std::vector<Notice>& out) {
  struct PendingMove {
    std::uint32_t cookie;
    std::filesystem::path from;
  };
  // A move from /w/a to /w/b with cookie 7 in both halves gives one Modify. If a creation of /w/c
  // follows the first half instead, the result is Remove /w/a, then Create /w/c.
  std::optional<PendingMove> pending;
  const auto flush_pending = [&] {
    if (pending) out.push_back(Event{EventKind::Remove, {pending->from}});
    pending.reset();
  };
  for (const auto& event : split_inotify_records(bytes)) {
    // Handled before the path lookup, because an overflow record belongs to no watch and would be
    // skipped there.
    if (event.mask & IN_Q_OVERFLOW) {
      flush_pending();
      out.push_back(std::unexpected(std::string("inotify event queue overflowed: changes were lost")));
      continue;
    }
    if (event.mask & IN_IGNORED) {
      watches.forget(event.wd);
      continue;
    }
    const auto path = watches.path_of(event.wd, event.name);
    if (!path) continue;
    const bool is_dir = (event.mask & IN_ISDIR) != 0;
    if (event.mask & IN_MOVED_FROM) {
      flush_pending();
      pending = PendingMove{event.cookie, *path};
      continue;
    }
    if ((event.mask & IN_MOVED_TO) && pending && pending->cookie == event.cookie) {
      // Updates the table at once, since later records of the same batch are resolved through it.
      if (is_dir) watches.renamed(pending->from, *path);
      out.push_back(Event{EventKind::Modify, {pending->from, *path}});
      pending.reset();
      continue;
    }
    flush_pending();
    // A second half that reaches this point came without its partner, so the entry counts as new.
    if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
      out.push_back(Event{EventKind::Create, {*path}});
      if (is_dir) {
        std::vector<Event> found;
        watches.watch_new_directory(*path, found);
        for (auto& created : found) out.push_back(std::move(created));
      }
    } else if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
      out.push_back(Event{EventKind::Modify, {*path}});
    } else if (event.mask & IN_DELETE) {
      out.push_back(Event{EventKind::Remove, {*path}});
    }
  }
  // A first half at the end of the batch has no partner here and becomes a Remove.
  flush_pending();
}

}  // namespace vexo::platform::fs_watch
