#pragma once
// SkillWatcher: keeps a loader's map in step with the user and installed skill directories. Changes that
// can alter a skill (SKILL.md in any case, *.yaml, *.yaml.disabled, *.pakt) reload the whole map, at most
// once per interval; a change inside the interval schedules one reload at its end, so none is lost.
// Notifications arrive on the notifier's thread through a bounded channel of 32; reloads run on the
// watcher's own thread. Destroying the watcher stops both.
#include <chrono>
#include <memory>
#include <thread>

#include "common/channel.hpp"
#include "platform/fs_watch.hpp"
#include "tools/skills/loader.hpp"

namespace vexo::tools::skills {

// True when a change of this kind at one of these paths can alter a skill.
bool is_skill_change(const platform::fs_watch::Event& event);

class SkillWatcher {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kInterval = std::chrono::seconds(1);

  // Sets up watching as the loader's watch() does; interval is the shortest time between two reloads.
  SkillWatcher(SkillLoader loader, const platform::fs_watch::NotifierFactory& notifiers,
               Clock::duration interval = kInterval);
  ~SkillWatcher();
  SkillWatcher(const SkillWatcher&) = delete;
  SkillWatcher& operator=(const SkillWatcher&) = delete;

 private:
  void run(std::stop_token stop);

  SkillLoader loader_;
  Clock::duration interval_;
  std::shared_ptr<common::Channel<platform::fs_watch::Notice>> channel_;
  std::unique_ptr<platform::fs_watch::Notifier> notifier_;
  std::jthread thread_;
};

}  // namespace vexo::tools::skills
