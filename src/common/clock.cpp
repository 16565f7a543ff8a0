/*
 * Provides real time from std::chrono and a hand-driven clock whose two times both derive from
 * elapsed_. A ManualClock sleeper records its deadline in sleepers_ and waits on changed_;
 * advance() raises elapsed_, wakes the sleepers and waits for those due to remove themselves. One
 * mutex guards both fields, and sleepers and test threads share the one condition variable, hence
 * notify_all throughout.
 */
#include "common/clock.hpp"

#include <algorithm>

namespace vexo::common {

bool Clock::sleep_for(Duration duration, std::stop_token stop) { return sleep_until(steady_now() + duration, stop); }

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

std::int64_t SystemClock::now_unix_seconds() const {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
}

Clock::TimePoint SystemClock::steady_now() const { return std::chrono::steady_clock::now(); }

bool SystemClock::sleep_until(TimePoint deadline, std::stop_token stop) {
  // Nothing else signals this condition variable: it only wakes on the deadline or on the stop request.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The constant false predicate sends spurious wake-ups back to waiting, so they can't end the
  // sleep early.
  wake.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

ManualClock::ManualClock(std::int64_t start_unix_seconds) : start_unix_seconds_(start_unix_seconds) {}

std::int64_t ManualClock::now_unix_seconds() const {
  std::lock_guard lock(mutex_);
  // Whole seconds only, but elapsed_ keeps the fraction: two advances of 600 ms read as 0 and then
  // 1 second.
  return start_unix_seconds_ + std::chrono::duration_cast<std::chrono::seconds>(elapsed_).count();
}

Clock::TimePoint ManualClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return TimePoint{} + elapsed_;
}

bool ManualClock::sleep_until(TimePoint deadline, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  sleepers_.push_back(deadline);
  changed_.notify_all();
  changed_.wait(lock, stop, [&] { return TimePoint{} + elapsed_ >= deadline; });
  // Threads may share a deadline; equal entries are interchangeable, so removing the first one
  // found keeps the count right.
  sleepers_.erase(std::find(sleepers_.begin(), sleepers_.end(), deadline));
  changed_.notify_all();
  return !stop.stop_requested();
}

void ManualClock::advance(Duration d) {
  std::unique_lock lock(mutex_);
  if (d > Duration::zero()) {
    elapsed_ += d;
  }
  const TimePoint now = TimePoint{} + elapsed_;
  changed_.notify_all();
  // Bounded so that a sleeper that never returns fails its test instead of hanging it.
  changed_.wait_for(lock, std::chrono::seconds(5), [&] {
    // Waiting releases the mutex, which the woken sleepers need to remove their entries.
    return std::none_of(sleepers_.begin(), sleepers_.end(), [&](TimePoint deadline) { return deadline <= now; });
  });
}

bool ManualClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds real_timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, real_timeout, [&] { return sleepers_.size() == n; });
}

std::vector<Clock::TimePoint> ManualClock::sleeper_deadlines() const {
  std::lock_guard lock(mutex_);
  std::vector<TimePoint> deadlines = sleepers_;
  std::sort(deadlines.begin(), deadlines.end());
  return deadlines;
}

}  // namespace vexo::common
