#include "common/periodic_timer.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace vexo::common {

PeriodicTimer::PeriodicTimer(Clock& clock, Clock::Duration first_delay, Clock::Duration interval,
                             std::function<void()> tick, std::stop_token stop, MissedTicks missed)
    : clock_(clock),
      first_delay_(first_delay),
      interval_(std::max<Clock::Duration>(interval, std::chrono::milliseconds(1))),
      tick_(std::move(tick)),
      missed_(missed),
      thread_([this](std::stop_token own) { run(own); }),
      forward_stop_(std::move(stop), std::function<void()>([this] { thread_.request_stop(); })) {}

PeriodicTimer::~PeriodicTimer() { stop(); }

void PeriodicTimer::stop() {
  thread_.request_stop();
  // A tick that stops its own timer cannot join its own thread; the loop ends when the tick returns.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
    thread_.join();
  }
}

void PeriodicTimer::run(std::stop_token stop) {
  Clock::TimePoint next = clock_.steady_now() + first_delay_;
  while (clock_.sleep_until(next, stop)) {
    try {
      tick_();
    } catch (...) {
      // The callback owns its error reporting; the schedule must go on regardless.
    }
    next += interval_;
    const Clock::TimePoint now = clock_.steady_now();
    if (missed_ == MissedTicks::Skip && next <= now) {
      next += ((now - next) / interval_ + 1) * interval_;
    }
  }
}

}  // namespace vexo::common
