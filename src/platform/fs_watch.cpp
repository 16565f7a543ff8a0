/*
 * Turns inotify events into notices delivered on a private thread. The thread polls the inotify
 * descriptor and a wake eventfd, reads a batch of records, and passes it to the decoder, which
 * calls back into this class to turn watch numbers into paths and to follow new, renamed and
 * dropped directories. The table of watches is shared with callers of watch_recursive and guarded
 * by a mutex. That mutex is not held while the handler runs, so the handler may add watches
 * itself.
 */
#include "platform/fs_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/fs_watch_decode.hpp"

namespace vexo::platform::fs_watch {

namespace {

namespace fs = std::filesystem;

// The last two flags restrict what can be watched: adding a watch fails on a plain file, and a
// link is not followed to its target.
constexpr std::uint32_t kWatchMask =
    IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW;

// Reads errno, so it has to be called before anything else can change it.
std::string fs_watch_errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

class InotifyNotifier final : public Notifier, private WatchTable {
 public:
  InotifyNotifier(int inotify_fd, int wake_fd, Handler handler)
      : inotify_fd_(inotify_fd), wake_fd_(wake_fd), handler_(std::move(handler)) {
    // Started in the body, when every member has been constructed, because run uses the table and
    // the handler from the new thread.
    thread_ = std::thread([this] { run(); });
  }

  // Wakes the poll, waits for the thread and only then closes the descriptors, which the thread
  // uses until it ends. The handler must not destroy the notifier, since the thread would then
  // join itself.
  ~InotifyNotifier() override {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
    thread_.join();
    ::close(inotify_fd_);
    ::close(wake_fd_);
  }

  std::expected<void, std::string> watch_recursive(const fs::path& dir) override {
    std::vector<Event> ignored;
    return add_tree(dir, false, ignored);
  }

  void watch_new_directory(const fs::path& dir, std::vector<Event>& found) override {
    (void)add_tree(dir, true, found);
  }

 private:
  // Watches dir and its subdirectories; with report set, everything found is also noted as created (it
  // appeared before the watch could see it).
  std::expected<void, std::string> add_tree(const fs::path& dir, bool report, std::vector<Event>& found) {
    // The watch is set before the listing, so an entry created in between is not missed, though it
    // may be reported by both. A directory already watched gets its existing number back, and the
    // table entry then takes the new path.
    const int wd = ::inotify_add_watch(inotify_fd_, dir.c_str(), kWatchMask);
    if (wd < 0) return std::unexpected(fs_watch_errno_text("failed to watch " + dir.string()));
    {
      // Locked for the insertion alone: the recursion below takes the same non-recursive mutex.
      std::lock_guard lock(mutex_);
      watches_[wd] = dir;
    }
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (report) found.push_back(Event{EventKind::Create, {it->path()}});
      std::error_code kind_ec;
      // is_directory follows links, hence the separate link test. A failure below the top
      // directory is dropped, so one subdirectory that vanished does not fail the whole tree.
      if (it->is_directory(kind_ec) && !it->is_symlink(kind_ec)) (void)add_tree(it->path(), report, found);
    }
    return {};
  }

  std::optional<fs::path> path_of(int wd, std::string_view name) override {
    std::lock_guard lock(mutex_);
    const auto it = watches_.find(wd);
    if (it == watches_.end()) return std::nullopt;
    // Joining an empty name would add a trailing slash to the directory's path.
    if (name.empty()) return it->second;
    return it->second / name;
  }

  // A directory renamed inside the trees keeps its watches; their paths follow the new name.
  void renamed(const fs::path& from, const fs::path& to) override {
    std::lock_guard lock(mutex_);
    const std::string prefix = from.string();
    for (auto& [wd, path] : watches_) {
      const std::string text = path.string();
      // Renaming /w/old to /w/new turns /w/old/x into /w/new/x, while /w/older stays because the
      // character after the prefix is not a slash.
      if (text == prefix || (text.starts_with(prefix) && text[prefix.size()] == '/')) {
        path = fs::path(to.string() + text.substr(prefix.size()));
      }
    }
  }

  void forget(int wd) override {
    std::lock_guard lock(mutex_);
    watches_.erase(wd);
  }

  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    while (true) {
      pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        handler_(std::unexpected(fs_watch_errno_text("poll failed")));
        // Ends the thread for good: after this error notice the handler gets nothing more.
        return;
      }
      // Checked before reading, so events still queued at destruction are discarded.
      if (fds[1].revents != 0) return;
      const ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
      if (n < 0) {
        // The descriptor is non-blocking, so a read that finds nothing goes back to the poll
        // instead of hanging where the wake could not reach it.
        if (errno == EINTR || errno == EAGAIN) continue;
        handler_(std::unexpected(fs_watch_errno_text("inotify read failed")));
        return;
      }
      std::vector<Notice> notices;
      decode_inotify_events(std::string_view(buffer, static_cast<std::size_t>(n)), *this, notices);
      for (auto& notice : notices) handler_(std::move(notice));
    }
  }

  int inotify_fd_;
  int wake_fd_;
  Handler handler_;
  std::mutex mutex_;
  std::map<int, fs::path> watches_;
  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<Notifier>, std::string> create_notifier(Handler handler) {
  const int inotify_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_fd < 0) return std::unexpected(fs_watch_errno_text("inotify_init1 failed"));
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd < 0) {
    // Built before the close, which could overwrite errno.
    auto error = fs_watch_errno_text("eventfd failed");
    ::close(inotify_fd);
    return std::unexpected(std::move(error));
  }
  // From here the notifier owns both descriptors and closes them in its destructor.
  return std::make_unique<InotifyNotifier>(inotify_fd, wake_fd, std::move(handler));
}

}  // namespace vexo::platform::fs_watch
