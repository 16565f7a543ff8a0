/*
 * Checks the two clocks behind the Clock interface: one that moves only when a test advances it,
 * and one that follows the system. Sleeps return true when the deadline is reached and false when
 * a stop request ends them.
 */
#include "common/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

namespace vexo::common {
namespace {

using namespace std::chrono_literals;

TEST(ManualClockTest, AdvancesOnlyWhenTold) {
  ManualClock clock(1'000);
  const auto start = clock.steady_now();
  struct Step {
    Clock::Duration advance;
    std::int64_t unix_seconds;
    Clock::Duration elapsed;
  };
  // Steps add up on one clock. Unix seconds drop the fraction: 1000 + 1.5 s reads 1001, and 0.5 s
  // more makes 1002.
  const Step steps[] = {
      {0ms, 1'000, 0ms},      {1500ms, 1'001, 1500ms},  {-10s, 1'001, 1500ms},  // time never runs backwards
      {500ms, 1'002, 2000ms}, {1h, 4'602, 1h + 2000ms},
  };
  for (const auto& step : steps) {
    clock.advance(step.advance);
    EXPECT_EQ(clock.now_unix_seconds(), step.unix_seconds);
    EXPECT_EQ(clock.steady_now() - start, step.elapsed);
  }
}

TEST(ManualClockTest, SleeperWakesWhenItsDeadlineIsReached) {
  ManualClock clock;
  const auto deadline = clock.steady_now() + 10s;
  bool reached = false;
  std::jthread sleeper([&] { reached = clock.sleep_until(deadline, {}); });
  // Without this wait the deadline list could be read before the sleeper has registered.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(clock.sleeper_deadlines(), std::vector<Clock::TimePoint>{deadline});

  clock.advance(9s);
  // After 9 of 10 seconds the sleeper must still be waiting.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(1s);
  ASSERT_TRUE(clock.wait_for_sleepers(0));
  sleeper.join();
  EXPECT_TRUE(reached);
  EXPECT_TRUE(clock.sleep_for(0s, {}));  // a deadline already reached does not block
}

TEST(ManualClockTest, StopWinsOverTheDeadline) {
  ManualClock clock;
  std::stop_source stop;
  stop.request_stop();
  // The deadline has already passed here too, so the result shows which of the two is looked at
  // first.
  EXPECT_FALSE(clock.sleep_for(0s, stop.get_token()));
  EXPECT_TRUE(clock.wait_for_sleepers(0));
}

// Both clocks: a stop request ends a long sleep early with false.
TEST(ClockTest, StopEndsASleepEarly) {
  std::unique_ptr<Clock> clocks[] = {std::make_unique<SystemClock>(), std::make_unique<ManualClock>()};
  for (auto& clock : clocks) {
    std::stop_source stop;
    // Starts as true so that false can only come from the sleep.
    bool result = true;
    std::jthread sleeper([&] { result = clock->sleep_for(24h, stop.get_token()); });
    stop.request_stop();
    sleeper.join();
    EXPECT_FALSE(result);
  }
}

TEST(SystemClockTest, TellsRealTime) {
  SystemClock& clock = SystemClock::instance();
  // time() reads a coarse clock that may trail by a tick, so allow one second either way.
  const std::int64_t before = std::time(nullptr);
  const std::int64_t now = clock.now_unix_seconds();
  EXPECT_GE(now, before - 1);
  EXPECT_LE(now, std::time(nullptr) + 1);

  const auto start = clock.steady_now();
  EXPECT_TRUE(clock.sleep_for(5ms, {}));
  EXPECT_GE(clock.steady_now() - start, 5ms);
}

}  // namespace
}  // namespace vexo::common
