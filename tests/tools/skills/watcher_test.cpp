/*
 * Checks which filesystem events count as skill changes and how a watcher turns them into reloads
 * of a SkillLoader. Two tests put single events to the predicates. The driven tests change files
 * on disk, emit matching events through a fake notifier and move a manual clock, waiting on the
 * watcher's progress counters before they look at the loader. The last two use the real notifier
 * and wait for the loader's content instead, since the number of events the system sends is not
 * fixed.
 */
#include "tools/skills/watcher.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/log.hpp"
#include "support/fake_fs_watch.hpp"
#include "support/temp_dir.hpp"

namespace vexo::tools::skills {
namespace {

namespace fs = std::filesystem;
namespace fw = platform::fs_watch;
using namespace std::chrono_literals;

// Just the front matter with an empty body, which is enough for the loader to list the skill under
// the given name.
std::string watcher_md(const std::string& name) { return "---\nname: " + name + "\ndescription: d\n---\n"; }

constexpr auto kRealWait = 20s;  // an upper bound for what the watcher's thread does, never a pace

// A watcher over a fake notifier and a clock that moves only when the test says.
struct DrivenWatcher {
  explicit DrivenWatcher(const SkillLoader& loader) : watcher(loader, notifiers.factory(), {&clock, 1s}) {}

  // Waits until the watcher has dealt with this many notices in all.
  bool dealt_with(std::uint64_t notices) {
    return watcher.wait_until([&](const SkillWatcher::Progress& p) { return p.notices >= notices; }, kRealWait);
  }
  // The count runs from construction, so a test passes the total it expects so far. Comparing with
  // >= keeps the wait from missing a number that the watcher's thread has already gone past.
  bool reloaded(std::uint64_t reloads) {
    return watcher.wait_until([&](const SkillWatcher::Progress& p) { return p.reloads >= reloads; }, kRealWait);
  }
  // True once a counting event has been taken in but its reload is still held back. Tests wait for
  // this before moving the clock, so that the event is known to fall inside the interval.
  bool reload_due() {
    return watcher.wait_until([](const SkillWatcher::Progress& p) { return p.reload_due; }, kRealWait);
  }

  // The order of these members matters. They are built from top to bottom and destroyed in
  // reverse, so the clock and the hub exist before the watcher receives them and are still there
  // when it goes.
  common::ManualClock clock;
  // Read before the watcher is built. As the clock does not move by itself, this is also the
  // moment from which the watcher's first interval runs.
  const common::Clock::TimePoint set_up = clock.steady_now();
  test::FakeNotifierHub notifiers;
  SkillWatcher watcher;
};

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
  // The predicate gets no loader, so it judges by the event kind and the path names alone. That is
  // why removing a switched-off file or renaming a directory needs the second predicate, tested
  // below.
  for (const auto& c : cases) {
    EXPECT_EQ(is_skill_change(c.event), c.want) << c.event.paths.front();
  }
}

TEST(SkillChange, RemovingOrRenamingAwayALoadedSkillsFileOrFolderCounts) {
  test::TempDir root;
  const fs::path user = root.path() / "user";
  const fs::path installed = root.path() / "installed";
  root.write("user/off/SKILL.md.disabled", watcher_md("off"));
  root.write("user/off/scripts/run.py", "print(1)");
  root.write("user/on/SKILL.md", watcher_md("on"));
  root.write("installed/org/deep/SKILL.md", watcher_md("deep"));
  // The directories are passed in the order built-in, installed, user. The built-in one is never
  // created, and load_all still picks up the skills in the other two.
  const SkillLoader loader(root.path() / "builtin", installed, user);
  // The predicate compares paths with the skills that are loaded, so loading has to come first.
  // The table deletes nothing from disk, which means its answers follow from the event and the
  // loaded set.
  loader.load_all();
  ASSERT_FALSE(loader.get("off")->enabled);
  ASSERT_TRUE(loader.get("deep").has_value());

  struct Case {
    fw::Event event;
    bool want;
  };
  // A removed path counts when it is a loaded skill's file or a folder above it, compared by whole
  // path components: "of" is a textual prefix of "off" but not its parent. For a rename only the
  // first path, the old name, is taken away, so renaming "gone" onto "off" does not count while
  // renaming "off" to "elsewhere" does.
  const Case cases[] = {
      {{fw::EventKind::Remove, {user / "off" / "SKILL.md.disabled"}}, true},  // the switched-off file deleted
      {{fw::EventKind::Remove, {user / "off"}}, true},                        // its folder deleted or moved out
      {{fw::EventKind::Modify, {user / "off", user / "elsewhere"}}, true},    // its folder renamed
      {{fw::EventKind::Remove, {installed / "org"}}, true},                   // a folder further up
      {{fw::EventKind::Remove, {user}}, true},
      {{fw::EventKind::Remove, {user / "off" / "scripts" / "run.py"}}, false},  // another file of the skill
      {{fw::EventKind::Remove, {user / "of"}}, false},                          // a name that only starts alike
      {{fw::EventKind::Remove, {user / "gone"}}, false},                        // nothing loaded there
      {{fw::EventKind::Modify, {user / "off" / "SKILL.md.disabled"}}, false},   // edited in place
      {{fw::EventKind::Create, {user / "off" / "SKILL.md.disabled"}}, false},
      {{fw::EventKind::Modify, {user / "gone", user / "off"}}, false},  // renamed onto it: nothing taken away
      {{fw::EventKind::Remove, {"/"}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(takes_away_loaded_skill(c.event, loader), c.want) << c.event.paths.front();
  }
}

TEST(SkillWatcher, WatchesExistingDirectoriesAndReloadsAtMostOncePerInterval) {
  test::TempDir root;
  const fs::path user = root.path() / "user";
  fs::create_directories(user);
  const SkillLoader loader(root.path() / "builtin", root.path() / "installed-missing", user);
  // Capturing starts before the watcher exists, so the reload and warning lines it writes are
  // counted from the beginning.
  common::log::Capture logs;
  DrivenWatcher driven(loader);
  // Neither of the other two directories exists on disk, and the watcher must leave them out
  // rather than fail.
  EXPECT_EQ(driven.notifiers.watched(), std::vector<fs::path>{user});
  const auto reload_lines = [&] {
    int count = 0;
    for (const auto& r : logs.records()) count += r.message == "reloaded skills after filesystem change";
    return count;
  };

  // The fake notifier reports only what the test emits, so the file is written first and stays
  // unnoticed until an event for it is sent.
  root.write("user/a/SKILL.md", watcher_md("a"));
  driven.notifiers.emit(fw::Event{fw::EventKind::Modify, {user / "a" / "scripts.py"}});  // does not count
  // Without this wait the next check could pass merely because the watcher's thread had not yet
  // looked at the event.
  ASSERT_TRUE(driven.dealt_with(1));
  EXPECT_FALSE(driven.watcher.progress().reload_due);
  driven.notifiers.emit(fw::Event{fw::EventKind::Create, {user / "a" / "SKILL.md"}});  // inside the first interval
  ASSERT_TRUE(driven.reload_due());
  // The watcher's thread must be asleep on the manual clock before its deadline can be read.
  ASSERT_TRUE(driven.clock.wait_for_sleepers(1));
  EXPECT_EQ(driven.clock.sleeper_deadlines(), std::vector{driven.set_up + 1s});  // the interval's end
  EXPECT_FALSE(loader.get("a").has_value());
  driven.clock.advance(1s);
  ASSERT_TRUE(driven.reloaded(1));
  EXPECT_TRUE(loader.get("a").has_value());
  EXPECT_EQ(reload_lines(), 1);

  // The first reload ran at set-up plus 1s. This step takes the clock to plus 2s, a full interval
  // later, so the event for b needs no further advance.
  driven.clock.advance(1s);
  root.write("user/b/SKILL.md", watcher_md("b"));
  driven.notifiers.emit(fw::Event{fw::EventKind::Create, {user / "b" / "SKILL.md"}});  // past the interval: at once
  ASSERT_TRUE(driven.reloaded(2));
  EXPECT_TRUE(loader.get("b").has_value());

  // The reload for b ran at plus 2s, so this event falls inside a new interval and is held until
  // plus 3s.
  root.write("user/c/SKILL.md", watcher_md("c"));
  driven.notifiers.emit(fw::Event{fw::EventKind::Create, {user / "c" / "SKILL.md"}});
  ASSERT_TRUE(driven.reload_due());
  driven.notifiers.emit(fw::Event{fw::EventKind::Modify, {user / "c" / "SKILL.md"}});  // joins the reload due
  driven.clock.advance(1s);
  // The five notices are scripts.py, a, b, c created and c modified. The lines that follow read
  // the loader without another wait, so they rely on a notice being counted only after the reload
  // it led to.
  ASSERT_TRUE(driven.dealt_with(5));
  EXPECT_TRUE(loader.get("c").has_value());
  EXPECT_EQ(driven.watcher.progress().reloads, 3u);  // the two events inside one interval made one reload
  EXPECT_EQ(reload_lines(), 3);

  // An error takes the same route as an event and becomes the sixth notice, but it ends in a
  // warning and leaves the reload count at three.
  driven.notifiers.emit(std::unexpected(std::string("queue overflow")));
  ASSERT_TRUE(driven.dealt_with(6));
  EXPECT_TRUE(logs.contains(common::log::Level::Warn, "filesystem watch error"));
  EXPECT_EQ(driven.watcher.progress().reloads, 3u);
}

TEST(SkillWatcher, AChangeWithinASecondOfAReloadIsCaughtAtTheIntervalsEnd) {
  // Each change follows, within the interval, the reload that switched skill "s" off.
  struct Case {
    const char* name;
    // Makes the change on disk and returns the events a notifier would send for it, which the test
    // then emits itself.
    std::function<std::vector<fw::Event>(const fs::path& user)> change;
    bool listed_after;
  };
  const Case cases[] = {
      {"folder removed",
       [](const fs::path& user) {
         // Two events describe this one removal. Both arrive inside the interval, so they must
         // share a single reload.
         fs::remove_all(user / "s");
         return std::vector<fw::Event>{{fw::EventKind::Remove, {user / "s" / "SKILL.md.disabled"}},
                                       {fw::EventKind::Remove, {user / "s"}}};
       },
       false},
      {"folder moved out of the tree",
       [](const fs::path& user) {
         // The target lies beside the watched directory, not in it, so the event is a removal that
         // carries only the old path.
         fs::rename(user / "s", user.parent_path() / "trash-s");
         return std::vector<fw::Event>{{fw::EventKind::Remove, {user / "s"}}};
       },
       false},
      {"switched on again",
       [](const fs::path& user) {
         // A rename within the tree carries both names in one event, and the new name SKILL.md is
         // what makes it count.
         fs::rename(user / "s" / "SKILL.md.disabled", user / "s" / "SKILL.md");
         return std::vector<fw::Event>{
             {fw::EventKind::Modify, {user / "s" / "SKILL.md.disabled", user / "s" / "SKILL.md"}}};
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir root;
    const fs::path user = root.path() / "user";
    root.write("user/s/SKILL.md", watcher_md("s"));
    const SkillLoader loader(root.path() / "builtin", root.path() / "installed-missing", user);
    loader.load_all();
    DrivenWatcher driven(loader);
    // Goes well past the first interval, so that the switching-off below reloads at once and
    // starts the interval the case is about.
    driven.clock.advance(5s);

    fs::rename(user / "s" / "SKILL.md", user / "s" / "SKILL.md.disabled");
    driven.notifiers.emit(
        fw::Event{fw::EventKind::Modify, {user / "s" / "SKILL.md", user / "s" / "SKILL.md.disabled"}});
    ASSERT_TRUE(driven.reloaded(1));
    ASSERT_TRUE(loader.get("s").has_value());
    ASSERT_FALSE(loader.get("s")->enabled);

    // The reload ran at 5s on the manual clock, so the change comes at 5.5s and the second
    // half-second step reaches the interval's end at 6s.
    driven.clock.advance(500ms);
    const auto events = c.change(user);
    for (const auto& event : events) driven.notifiers.emit(event);
    ASSERT_TRUE(driven.reload_due());
    const auto before = loader.get("s");  // not reloaded before the interval's end
    ASSERT_TRUE(before.has_value());
    EXPECT_FALSE(before->enabled);
    driven.clock.advance(500ms);
    ASSERT_TRUE(driven.reloaded(2));
    // One notice for the switching-off plus those of the case: three in all for the removed
    // folder, two for the other rows.
    ASSERT_TRUE(driven.dealt_with(1 + events.size()));
    const auto after = loader.get("s");
    EXPECT_EQ(after.has_value(), c.listed_after);
    if (after) {
      EXPECT_TRUE(after->enabled);
    }
    EXPECT_EQ(driven.watcher.progress().reloads, 2u);
  }
}

TEST(SkillWatcher, ANotifierThatCannotBeCreatedIsLogged) {
  common::log::Capture logs;
  const SkillLoader loader;
  // The factory itself reports the failure. The constructor must still return a watcher that can
  // be destroyed, with the warning as the visible sign.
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
  // The condition ignores the progress argument and asks the loader directly, because the real
  // notifier may split one change into several events. It serves both directions: the skill
  // appearing and the skill vanishing.
  const auto holds_deep = [&](bool wanted) {
    return watcher->wait_until([&](const auto&) { return loader.get("deep").has_value() == wanted; }, kRealWait);
  };
  // The organisation directory is created after watching started; its content must still be seen.
  root.write("vexo/skills/org/deep/SKILL.md", watcher_md("deep"));
  ASSERT_TRUE(holds_deep(true));
  // Removes the tree from the folder above the skill, so the loss must be noticed whichever of the
  // nested removals is reported.
  fs::remove_all(installed / "org");
  ASSERT_TRUE(holds_deep(false));
}

TEST(SkillWatcher, RealNotifierDropsADeletedSkillWhetherSwitchedOffOrNot) {
  struct Case {
    const char* name;
    const char* file;  // the skill's definition file
    std::function<void(const fs::path& user, const fs::path& outside)> remove;
  };
  const auto remove_folder = [](const fs::path& user, const fs::path&) { fs::remove_all(user / "s"); };
  // The destination sits under the same temporary root, so a plain rename works, but it is outside
  // the directories given to the loader.
  const auto move_out = [](const fs::path& user, const fs::path& outside) { fs::rename(user / "s", outside / "s"); };
  const Case cases[] = {
      {"switched off, folder removed", "SKILL.md.disabled", remove_folder},
      {"switched off, folder moved out", "SKILL.md.disabled", move_out},
      {"enabled, folder removed", "SKILL.md", remove_folder},
      {"enabled, folder moved out", "SKILL.md", move_out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir root;
    const fs::path user = root.path() / "user";
    root.write(std::string("user/s/") + c.file, watcher_md("s"));
    root.write("user/s/notes.txt", "kept beside the skill");
    fs::create_directories(root.path() / "outside");
    const SkillLoader loader(root.path() / "builtin", root.path() / "installed-missing", user);
    loader.load_all();
    ASSERT_TRUE(loader.get("s").has_value());
    common::ManualClock clock;
    // Joins the real notifier to a manual clock, a mix that DrivenWatcher cannot give because it
    // always installs the fake hub.
    SkillWatcher watcher(loader, fw::create_notifier, {&clock, 1s});
    // Nothing moves the clock after this. Three seconds exceed the 1s interval, so the reload does
    // not have to wait; inside the interval it would stay pending until kRealWait ran out.
    clock.advance(3s);  // a few seconds after the skill was last touched: a counting change reloads at once

    c.remove(user, root.path() / "outside");
    EXPECT_TRUE(watcher.wait_until([&](const auto&) { return !loader.get("s").has_value(); }, kRealWait));
  }
}

}  // namespace
}  // namespace vexo::tools::skills
