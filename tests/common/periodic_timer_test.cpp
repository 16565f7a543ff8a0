#include "common/periodic_timer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <vector>

#include "common/channel.hpp"
#include "common/clock.hpp"

namespace vexo::common {
namespace {

using namespace std::chrono_literals;

// Drives a timer on a ManualClock and records ticks as the clock offsets they happened at.
class PeriodicTimerTest : public testing::Test {
 protected:
  // Blocks (real time, bounded) until the next tick and returns when it happened, relative to the start.
  Clock::Duration next_tick() {
    const auto tick = ticks_.receive({}, 5s);
    EXPECT_TRUE(tick.has_value()) << "no tick arrived";
    return tick.value_or(Clock::Duration::max());
  }

  // Waits until the timer thread sleeps again and returns its wake-up time relative to the start.
  Clock::Duration sleeping_until() {
    EXPECT_TRUE(clock_.wait_for_sleepers(1));
    const auto deadlines = clock_.sleeper_deadlines();
    return deadlines.empty() ? Clock::Duration::max() : deadlines.front() - start_;
  }

  std::function<void()> recorder() {
    return [this] { ASSERT_TRUE(ticks_.try_send(clock_.steady_now() - start_).has_value()); };
  }

  ManualClock clock_;
  const Clock::TimePoint start_ = clock_.steady_now();
  Channel<Clock::Duration> ticks_{Channel<Clock::Duration>::kUnbounded};
};

TEST_F(PeriodicTimerTest, FirstDelayThenEveryInterval) {
  PeriodicTimer timer(clock_, 10s, 60s, recorder());
  EXPECT_EQ(sleeping_until(), 10s);
  clock_.advance(9s);
  EXPECT_EQ(sleeping_until(), 10s);
  clock_.advance(1s);
  EXPECT_EQ(next_tick(), 10s);
  EXPECT_EQ(sleeping_until(), 70s);
  clock_.advance(60s);
  EXPECT_EQ(next_tick(), 70s);
  EXPECT_EQ(sleeping_until(), 130s);
  EXPECT_EQ(ticks_.try_receive().error(), RecvError::Empty);
}

TEST_F(PeriodicTimerTest, MissedTicksAreSkippedAndThePhaseKept) {
  PeriodicTimer timer(clock_, 5s, 10s, recorder());
  ASSERT_EQ(sleeping_until(), 5s);
  clock_.advance(40s);  // four interval boundaries pass while the timer waits for its first one
  EXPECT_EQ(next_tick(), 40s);
  EXPECT_EQ(sleeping_until(), 45s);
  EXPECT_EQ(ticks_.try_receive().error(), RecvError::Empty);
}

TEST_F(PeriodicTimerTest, MissedTicksRunBackToBackInCatchUpMode) {
  PeriodicTimer timer(clock_, 5s, 10s, recorder(), {}, MissedTicks::CatchUp);
  ASSERT_EQ(sleeping_until(), 5s);
  clock_.advance(40s);  // the ticks due at 5, 15, 25 and 35 s all run now, one after the other
  for (int i = 0; i < 4; ++i) EXPECT_EQ(next_tick(), 40s);
  EXPECT_EQ(sleeping_until(), 45s);
  EXPECT_EQ(ticks_.try_receive().error(), RecvError::Empty);
}

TEST_F(PeriodicTimerTest, ThrowingTickDoesNotEndTheLoop) {
  int calls = 0;
  auto record = recorder();
  PeriodicTimer timer(clock_, 1s, 1s, [&] {
    if (++calls == 1) {
      throw std::runtime_error("tick failed");
    }
    record();
  });
  ASSERT_EQ(sleeping_until(), 1s);
  clock_.advance(1s);
  EXPECT_EQ(sleeping_until(), 2s);  // the failed tick happened and the schedule moved on
  clock_.advance(1s);
  EXPECT_EQ(next_tick(), 2s);
}

TEST_F(PeriodicTimerTest, StopsByDestructorExternalTokenOrFromInsideTheTick) {
  {
    PeriodicTimer timer(clock_, 1h, 1h, recorder());
    ASSERT_EQ(sleeping_until(), 1h);
  }  // joins although the clock never reaches the deadline
  EXPECT_TRUE(clock_.wait_for_sleepers(0));

  std::stop_source stop;
  PeriodicTimer external(clock_, 1h, 1h, recorder(), stop.get_token());
  ASSERT_EQ(sleeping_until(), 1h);
  stop.request_stop();
  EXPECT_TRUE(clock_.wait_for_sleepers(0));

  std::optional<PeriodicTimer> self_stopping;
  auto record = recorder();
  self_stopping.emplace(clock_, 1s, 1s, [&] {
    record();
    self_stopping->stop();
  });
  ASSERT_EQ(sleeping_until(), 1s);
  clock_.advance(1s);
  EXPECT_EQ(next_tick(), 1s);
  EXPECT_TRUE(clock_.wait_for_sleepers(0));
  self_stopping.reset();
  EXPECT_EQ(ticks_.try_receive().error(), RecvError::Empty);
}

}  // namespace
}  // namespace vexo::common
