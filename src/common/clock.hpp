#pragma once
// Clock: the one source of time for code that sleeps or schedules, so tests can drive time by hand.
// SystemClock is the real clock; ManualClock moves only when a test calls advance().
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace vexo::common {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  // Wall-clock time as Unix seconds.
  virtual std::int64_t now_unix_seconds() const = 0;
  // Monotonic time for deadlines and intervals.
  virtual TimePoint steady_now() const = 0;
  // Blocks until steady_now() reaches deadline: true then, false if stop was requested first (a stop
  // request wins even when the deadline has also passed).
  virtual bool sleep_until(TimePoint deadline, std::stop_token stop) = 0;
  // sleep_until(steady_now() + duration, stop).
  bool sleep_for(Duration duration, std::stop_token stop);
};

// The operating system's clocks.
class SystemClock final : public Clock {
 public:
  // A process-wide instance for code that is handed no clock.
  static SystemClock& instance();

  std::int64_t now_unix_seconds() const override;
  TimePoint steady_now() const override;
  bool sleep_until(TimePoint deadline, std::stop_token stop) override;
};

// A clock for tests: time stands still until advance(); sleepers whose deadline is reached then wake.
// Tests synchronise with the code under test through wait_for_sleepers() and sleeper_deadlines() rather
// than real sleeps.
class ManualClock final : public Clock {
 public:
  // Starts at the given Unix time (a fixed date by default); the steady clock starts at an arbitrary epoch.
  explicit ManualClock(std::int64_t start_unix_seconds = 1'700'000'000);

  std::int64_t now_unix_seconds() const override;
  TimePoint steady_now() const override;
  bool sleep_until(TimePoint deadline, std::stop_token stop) override;

  // Moves both clocks forward by d (negative values are ignored) and returns once every sleeper that is due
  // has left sleep_until() (it may still be running what follows its sleep).
  void advance(Duration d);
  // Waits (in real time, at most real_timeout) until exactly n threads are inside sleep_until(); false on
  // timeout, so a broken test fails instead of hanging. n = 0 waits until every sleeper has left.
  bool wait_for_sleepers(std::size_t n, std::chrono::milliseconds real_timeout = std::chrono::seconds(5));
  // Deadlines of the threads sleeping right now, earliest first.
  std::vector<TimePoint> sleeper_deadlines() const;

 private:
  const std::int64_t start_unix_seconds_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  Duration elapsed_{0};
  std::vector<TimePoint> sleepers_;
};

}  // namespace vexo::common
