/*
 * Polls for a newer release in a loop that sleeps through the given clock, and hands what it finds
 * to a callback. The last reported version, shared under the mutex, keeps later rounds from
 * announcing the same release again.
 */
#include "updater/background_checker.hpp"

#include <algorithm>

#include "common/log.hpp"

namespace vexo::updater {

void background_check(BackgroundChecker& checker) {
  auto check = check_for_update(checker.current_version, checker.server);
  if (!check) {
    VLOG_WARN(kUpdaterTarget, "update check failed: " + check.error().message());
    return;
  }
  if (!check->available) return;
  {
    std::lock_guard lock(checker.mutex);
    if (checker.last_notified == check->latest_version) return;
    // Recorded before the callback runs, so an overlapping check that finds the same version stays
    // silent.
    checker.last_notified = check->latest_version;
  }
  if (checker.on_update) checker.on_update(std::move(*check));
}

void run_background_checker(BackgroundChecker& checker, std::stop_token stop, common::Clock& clock) {
  if (!clock.sleep_for(kInitialCheckDelay, stop)) return;
  background_check(checker);
  // With a zero interval the catch-up loop below would never get past the current time.
  const common::Clock::Duration interval = std::max(checker.interval, std::chrono::seconds(1));
  auto next_tick = clock.steady_now() + interval;
  while (clock.sleep_until(next_tick, stop)) {
    background_check(checker);
    next_tick += interval;
    // Ticks that passed during a long check are skipped, keeping the schedule's phase.
    while (next_tick <= clock.steady_now()) next_tick += interval;
  }
}

}  // namespace vexo::updater
