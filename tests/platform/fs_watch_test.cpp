/*
 * Runs the real notifier on temporary directories and waits for the notices it should deliver.
 * They arrive on the notifier's own thread, where the handler from Collected stores them under a
 * mutex and wakes the waiting test. A wait searches everything collected so far, so a notice that
 * came early still counts and extra ones do no harm. A directory has to be watched before it is
 * changed, or there is nothing to report.
 */
#include "platform/fs_watch.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "support/temp_dir.hpp"

namespace vexo::platform::fs_watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects notices and lets the test wait for one that satisfies a predicate.
class Collected {
 public:
  // The handler refers to this object, so Collected must outlive the notifier; the tests declare
  // it first, which means it is destroyed last.
  Handler handler() {
    return [this](Notice notice) {
      std::lock_guard lock(mutex_);
      notices_.push_back(std::move(notice));
      changed_.notify_all();
    };
  }
  template <class Pred>
  bool wait_for(Pred pred, std::chrono::milliseconds limit = 3000ms) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before the first sleep and again after each wake-up. False means
    // the limit passed without a match.
    return changed_.wait_for(lock, limit, [&] {
      for (const auto& notice : notices_) {
        if (pred(notice)) return true;
      }
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Notice> notices_;
};

bool is_event(const Notice& notice, EventKind kind, std::vector<fs::path> paths) {
  // An error notice holds no event, so it must be ruled out before the arrow is used. The order of
  // the paths matters too: a rename is {old, new}.
  return notice && notice->kind == kind && notice->paths == paths;
}

TEST(FsWatch, ReportsChangesRenamesAndTheContentOfNewDirectories) {
  test::TempDir root;
  Collected seen;
  auto notifier = create_notifier(seen.handler());
  ASSERT_TRUE(notifier.has_value()) << notifier.error();
  ASSERT_TRUE((*notifier)->watch_recursive(root.path()).has_value());

  root.write("a.txt", "1");
  EXPECT_TRUE(seen.wait_for([&](const Notice& n) { return is_event(n, EventKind::Create, {root.path() / "a.txt"}); }));
  EXPECT_TRUE(seen.wait_for([&](const Notice& n) { return is_event(n, EventKind::Modify, {root.path() / "a.txt"}); }));

  fs::rename(root.path() / "a.txt", root.path() / "b.txt");
  EXPECT_TRUE(seen.wait_for([&](const Notice& n) {
    return is_event(n, EventKind::Modify, {root.path() / "a.txt", root.path() / "b.txt"});
  }));

  // A tree made elsewhere and moved in at once: its files exist before any watch can see them created.
  test::TempDir elsewhere;
  elsewhere.write("org/deep/SKILL.md", "x");
  // A rename moves the whole tree in one step, within a single file system. The kernel reports
  // only org itself, so the notice for SKILL.md can come only from a look inside the new
  // directory.
  fs::rename(elsewhere.path() / "org", root.path() / "org");
  EXPECT_TRUE(seen.wait_for(
      [&](const Notice& n) { return is_event(n, EventKind::Create, {root.path() / "org/deep/SKILL.md"}); }));
  // ...and the new directories are watched from then on.
  root.write("org/deep/more.txt", "y");
  EXPECT_TRUE(seen.wait_for(
      [&](const Notice& n) { return is_event(n, EventKind::Modify, {root.path() / "org/deep/more.txt"}); }));

  fs::remove(root.path() / "b.txt");
  EXPECT_TRUE(seen.wait_for([&](const Notice& n) { return is_event(n, EventKind::Remove, {root.path() / "b.txt"}); }));
}

TEST(FsWatch, AnOverflowingQueueIsReportedAsAnError) {
  test::TempDir root;
  // The gate's variables are declared before the notifier because its thread uses them until the
  // notifier is gone.
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool open = false;
  Collected seen;
  auto forward = seen.handler();
  // The first notice holds the notifier's thread until the test has flooded the kernel queue.
  auto notifier = create_notifier([&](Notice notice) {
    std::unique_lock lock(gate_mutex);
    gate_changed.wait(lock, [&] { return open; });
    // The gate is let go before the notice is passed on, so Collected's mutex is never taken while
    // this one is held.
    lock.unlock();
    forward(std::move(notice));
  });
  ASSERT_TRUE(notifier.has_value());
  ASSERT_TRUE((*notifier)->watch_recursive(root.path()).has_value());
  {
    // The kernel merges an event with the last unread one when the two are identical, so writing
    // to one file would leave a single event. Switching between two files and flushing each byte
    // gives 20000 separate events, more than the usual queue limit of 16384.
    std::ofstream a(root.path() / "a"), b(root.path() / "b");
    for (int i = 0; i < 20000; ++i) {
      (i % 2 ? a : b) << 'x' << std::flush;
    }
  }
  {
    std::lock_guard lock(gate_mutex);
    // Set under the mutex, so the waiting thread cannot miss the change between testing the flag
    // and going to sleep.
    open = true;
  }
  gate_changed.notify_all();
  // The limit is longer here because the events queued before the overflow are delivered first.
  EXPECT_TRUE(seen.wait_for([](const Notice& n) { return !n.has_value(); }, 30000ms));
}

TEST(FsWatch, AMissingDirectoryCannotBeWatched) {
  Collected seen;
  auto notifier = create_notifier(seen.handler());
  ASSERT_TRUE(notifier.has_value());
  EXPECT_FALSE((*notifier)->watch_recursive("/nonexistent/vexo-fs-watch").has_value());
}

}  // namespace
}  // namespace vexo::platform::fs_watch
