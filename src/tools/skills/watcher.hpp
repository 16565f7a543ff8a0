#pragma once
// SkillWatcher: keeps a loader's map in step with the user and installed skill directories. Changes that
// can alter a skill reload the whole map, at most once per interval; a change inside the interval schedules
// one reload at its end, so none is lost. A change counts when it touches a skill file by name (SKILL.md in
// any case, *.yaml, *.yaml.disabled, *.pakt) or takes away the file of a skill the map holds (a switched-off
// skill's SKILL.md.disabled, or a folder holding it, deleted or moved away).
// Notifications arrive on the notifier's thread through a bounded channel of 32; reloads run on the
// watcher's own thread. Destroying the watcher stops both.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "common/channel.hpp"
#include "common/clock.hpp"
#include "platform/fs_watch.hpp"
#include "tools/skills/loader.hpp"

namespace vexo::tools::skills {

// True when a change of this kind at one of these paths can alter a skill, judged by the names alone.
bool is_skill_change(const platform::fs_watch::Event& event);

// True when the change removes, or renames away, the definition file of a skill the loader holds or a
// folder above it: a file no longer there must not stay listed.
bool takes_away_loaded_skill(const platform::fs_watch::Event& event, const SkillLoader& loader);

// How a watcher keeps its pace: the clock it measures and waits on, and the shortest time between reloads.
struct SkillWatchTiming {
  common::Clock* clock = &common::SystemClock::instance();
  common::Clock::Duration interval = std::chrono::seconds(1);
};

class SkillWatcher {
 public:
  using Timing = SkillWatchTiming;

  // What the watcher has done so far; tests wait on it rather than on time.
  struct Progress {
    std::uint64_t notices = 0;  // notifications taken from the channel and dealt with
    std::uint64_t reloads = 0;  // reloads finished (the new map is in place)
    bool reload_due = false;    // a reload waits for the end of the interval
  };

  // Sets up watching as the loader's watch() does.
  SkillWatcher(SkillLoader loader, const platform::fs_watch::NotifierFactory& notifiers, Timing timing = {});
  ~SkillWatcher();
  SkillWatcher(const SkillWatcher&) = delete;
  SkillWatcher& operator=(const SkillWatcher&) = delete;

  Progress progress() const;
  // Waits (in real time, at most real_timeout) until done(progress()) holds, checking at every step the
  // watcher takes; false on timeout.
  bool wait_until(const std::function<bool(const Progress&)>& done, std::chrono::milliseconds real_timeout) const;

 private:
  void run(std::stop_token stop, common::Clock::TimePoint last_reload);
  // Handles one notification; true when it calls for a reload.
  bool take(const platform::fs_watch::Notice& notice);
  void reload();
  void note(const std::function<void(Progress&)>& change);

  SkillLoader loader_;
  Timing timing_;
  std::shared_ptr<common::Channel<platform::fs_watch::Notice>> channel_;
  std::unique_ptr<platform::fs_watch::Notifier> notifier_;
  mutable std::mutex progress_mutex_;
  mutable std::condition_variable progress_changed_;
  Progress progress_;
  std::jthread thread_;
};

}  // namespace vexo::tools::skills
