// The reconnect supervisor's schedule on a test clock.
#include "server/codes/gateway_tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace vexo::server::codes {
namespace {

using std::chrono::seconds;

TEST(GatewaySupervisorTest, DelaysDoubleWhileReconnectingFailsAndReturnToTheBaseAfterASuccess) {
  common::ManualClock clock;
  std::atomic<bool> connected{false};
  std::atomic<int> failures_left{7};
  std::mutex mutex;
  std::vector<common::Clock::Duration> attempts;  // since the start
  const auto start = clock.steady_now();
  const auto reconnect = [&] {
    {
      const std::lock_guard lock(mutex);
      attempts.push_back(clock.steady_now() - start);
    }
    if (failures_left.fetch_sub(1) > 0) return false;
    connected = true;
    return true;
  };
  std::jthread supervisor([&](std::stop_token stop) {
    supervise_gateway(
        clock, GatewaySchedule{}, [&] { return connected.load(); }, reconnect, stop);
  });

  // Steps the clock to each wake-up and records when the supervisor slept next.
  std::vector<common::Clock::Duration> waits;
  for (int i = 0; i < 11; ++i) {
    ASSERT_TRUE(clock.wait_for_sleepers(1, std::chrono::seconds(20)));
    const auto deadline = clock.sleeper_deadlines().front();
    waits.push_back(deadline - clock.steady_now());
    clock.advance(deadline - clock.steady_now());
  }
  supervisor.request_stop();
  const std::vector<common::Clock::Duration> expected = {seconds(60),  seconds(30),  seconds(60),  seconds(120),
                                                         seconds(240), seconds(480), seconds(600), seconds(600),
                                                         seconds(600), seconds(30),  seconds(30)};
  EXPECT_EQ(waits, expected);
  const std::lock_guard lock(mutex);
  // Attempts at 90, 150, 270, 510, 990, 1590, 2190 and 2790 s (the last one succeeds); later checks find the link up.
  const std::vector<common::Clock::Duration> tried = {seconds(90),  seconds(150),  seconds(270),  seconds(510),
                                                      seconds(990), seconds(1590), seconds(2190), seconds(2790)};
  EXPECT_EQ(attempts, tried);
}

}  // namespace
}  // namespace vexo::server::codes
