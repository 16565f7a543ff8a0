#include "tools/skills/watcher.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "common/log.hpp"
#include "support/fake_fs_watch.hpp"
#include "support/temp_dir.hpp"

namespace vexo::tools::skills {
namespace {

namespace fs = std::filesystem;
namespace fw = platform::fs_watch;
using namespace std::chrono_literals;

std::string watcher_md(const std::string& name) { return "---\nname: " + name + "\ndescription: d\n---\n"; }

// Polls until the loader holds (or no longer holds) the skill, or the deadline passes.
bool watcher_wait_for(const SkillLoader& loader, const std::string& name, bool present,
                      std::chrono::milliseconds limit = 3000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (loader.get(name).has_value() == present) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(SkillChange, CountsSkillFilesOnlyForCreateModifyRemove) {
  struct Case {
    fw::Event event;
    bool want;
  };
  const Case cases[] = {
      {{fw::EventKind::Modify, {"/u/x/SKILL.md"}}, true},
      {{fw::EventKind::Create, {"/u/x/skill.MD"}}, true},
      {{fw::EventKind::Remove, {"/u/x.yaml"}}, true},
      {{fw::EventKind::Modify, {"/u/x.yaml.disabled"}}, true},
      {{fw::EventKind::Create, {"/i/org/p.pakt"}}, true},
      {{fw::EventKind::Modify, {"/u/x/SKILL.md", "/u/x/SKILL.md.disabled"}}, true},  // a rename: the old name counts
      {{fw::EventKind::Modify, {"/u/x/SKILL.md.disabled"}}, false},
      {{fw::EventKind::Modify, {"/u/x/scripts/run.py"}}, false},
      {{fw::EventKind::Modify, {"/u/x", "/u/y"}}, false},  // a directory rename
      {{fw::EventKind::Access, {"/u/x/SKILL.md"}}, false},
      {{fw::EventKind::Other, {"/u/x/SKILL.md"}}, false},
      {{fw::EventKind::Modify, {"/u/x/\xff.yaml"}}, false},
      {{fw::EventKind::Modify, {"/"}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_skill_change(c.event), c.want) << c.event.paths.front();
  }
}

TEST(SkillWatcher, WatchesExistingDirectoriesAndReloadsAtMostOncePerInterval) {
  test::TempDir root;
  const fs::path user = root.path() / "user";
  fs::create_directories(user);
  const SkillLoader loader(root.path() / "builtin", root.path() / "installed-missing", user);
  test::FakeNotifierHub hub;
  common::log::Capture logs;
  SkillWatcher watcher(loader, hub.factory(), 300ms);
  EXPECT_EQ(hub.watched(), std::vector<fs::path>{user});

  const auto reloads = [&] {
    int count = 0;
    for (const auto& r : logs.records()) count += r.message == "reloaded skills after filesystem change";
    return count;
  };
  // The reload logs its line after the new map is in place: wait for the line too.
  const auto reloads_reach = [&](int wanted) {
    for (int i = 0; i < 200 && reloads() < wanted; ++i) std::this_thread::sleep_for(10ms);
    return reloads();
  };
  root.write("user/a/SKILL.md", watcher_md("a"));
  hub.emit(fw::Event{fw::EventKind::Modify, {user / "a" / "scripts.py"}});  // does not count
  hub.emit(fw::Event{fw::EventKind::Create, {user / "a" / "SKILL.md"}});    // inside the first interval
  EXPECT_FALSE(loader.get("a").has_value());
  ASSERT_TRUE(watcher_wait_for(loader, "a", true));  // the scheduled reload at the interval's end
  EXPECT_EQ(reloads_reach(1), 1);

  std::this_thread::sleep_for(350ms);
  root.write("user/b/SKILL.md", watcher_md("b"));
  hub.emit(fw::Event{fw::EventKind::Create, {user / "b" / "SKILL.md"}});  // past the interval: at once
  ASSERT_TRUE(watcher_wait_for(loader, "b", true, 200ms));
  root.write("user/c/SKILL.md", watcher_md("c"));
  hub.emit(fw::Event{fw::EventKind::Create, {user / "c" / "SKILL.md"}});
  hub.emit(fw::Event{fw::EventKind::Modify, {user / "c" / "SKILL.md"}});
  ASSERT_TRUE(watcher_wait_for(loader, "c", true));
  EXPECT_EQ(reloads_reach(3), 3);  // the two events inside one interval made one reload
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(reloads(), 3);

  hub.emit(std::unexpected(std::string("queue overflow")));
  ASSERT_TRUE([&] {
    for (int i = 0; i < 100 && !logs.contains(common::log::Level::Warn, "filesystem watch error"); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return logs.contains(common::log::Level::Warn, "filesystem watch error");
  }());
}

TEST(SkillWatcher, ANotifierThatCannotBeCreatedIsLogged) {
  common::log::Capture logs;
  const SkillLoader loader;
  SkillWatcher watcher(loader, [](fw::Handler) -> std::expected<std::unique_ptr<fw::Notifier>, std::string> {
    return std::unexpected(std::string("no inotify"));
  });
  EXPECT_TRUE(logs.contains(common::log::Level::Warn, "failed to create filesystem watcher for skills"));
}

TEST(SkillWatcher, RealNotifierSeesASkillTwoLevelsDeepInAnInstalledTree) {
  test::TempDir root;
  const fs::path installed = root.path() / "vexo" / "skills";
  fs::create_directories(installed);
  const SkillLoader loader(root.path() / "bundled", installed, root.path() / "user-missing");
  auto watcher = loader.watch();
  // The organisation directory is created after watching started; its content must still be seen.
  root.write("vexo/skills/org/deep/SKILL.md", watcher_md("deep"));
  ASSERT_TRUE(watcher_wait_for(loader, "deep", true, 4000ms));
  fs::remove_all(installed / "org");
  ASSERT_TRUE(watcher_wait_for(loader, "deep", false, 4000ms));
}

}  // namespace
}  // namespace vexo::tools::skills
