#pragma once
// PeriodicTimer: runs a callback on its own thread after a first delay, then once per interval, timed by a
// Clock. Ticks keep a fixed phase (first_delay + k * interval); ticks missed because one ran long are
// skipped by default, or run back to back until the schedule has caught up (CatchUp). An exception thrown by the
// callback is swallowed so the loop survives: callers that care log their own failures inside the callback.
#include <functional>
#include <stop_token>
#include <thread>

#include "common/clock.hpp"

namespace vexo::common {

// What happens to ticks whose time passed while an earlier tick was still running.
enum class MissedTicks { Skip, CatchUp };

class PeriodicTimer {
 public:
  // Starts ticking at once. The clock must outlive the timer. An interval below one millisecond is raised
  // to one millisecond. The timer also ends when `stop` (if given) is requested.
  PeriodicTimer(Clock& clock, Clock::Duration first_delay, Clock::Duration interval, std::function<void()> tick,
                std::stop_token stop = {}, MissedTicks missed = MissedTicks::Skip);
  // Requests stop and waits for a running tick to return.
  ~PeriodicTimer();
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  // Requests stop and joins; idempotent. From inside the callback it only requests stop.
  void stop();

 private:
  void run(std::stop_token stop);

  Clock& clock_;
  const Clock::Duration first_delay_;
  const Clock::Duration interval_;
  const std::function<void()> tick_;
  const MissedTicks missed_;
  std::jthread thread_;  // last: starts after every field above is ready
  std::stop_callback<std::function<void()>> forward_stop_;
};

}  // namespace vexo::common
