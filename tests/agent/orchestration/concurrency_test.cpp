/*
 * Checks the controller that limits how many model calls and tool calls run at once, and the
 * semaphore with its waiting queue. Permits start from the hardware thread count, are held back
 * after rate limits, come back after successes with headroom, and follow a ceiling computed from
 * memory and load. Most tests switch the periodic probe off and drive the controller by hand, so
 * its numbers change only through the calls shown. The tick test runs the probe on a manual clock
 * instead.
 */
#include "agent/orchestration/concurrency.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/log.hpp"

namespace vexo::agent::orchestration {
namespace {

using common::log::Capture;
using common::log::Level;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1024 * 1024;

ConcurrencyOptions quiet_options(unsigned threads) {
  ConcurrencyOptions options;
  options.hardware_threads = threads;
  options.run_probe = false;
  return options;
}

TEST(ConcurrencyController, InitialPermitsFollowHardwareThreads) {
  // Two permits per thread, capped at 20: 4 threads give 8, and 16 threads give 20 rather than 32.
  // A count of 0 means unknown and is treated like 4 threads.
  const std::pair<unsigned, std::size_t> cases[] = {{1, 2}, {4, 8}, {10, 20}, {16, 20}, {0, 8}};
  for (const auto& [threads, want] : cases) {
    EXPECT_EQ(ConcurrencyController::initial_permits(threads), want) << threads;
  }
}

TEST(ConcurrencyController, CeilingFollowsMemoryAndLoad) {
  struct Case {
    unsigned threads;
    std::uint64_t mib;
    double load;
    std::size_t want;
  };
  // Two per thread is the starting point, so 8 threads give 16. A load of 16 on 8 threads halves
  // that to 8, and 64 threads stop at 50 instead of 128. With 1024 MiB memory becomes the tighter
  // bound and leaves 5. Fractions are dropped: 16 times 0.3 is 4.8, which gives 4.
  const Case cases[] = {
      {8, 16384, 2.0, 16},   {8, 16384, 16.0, 8},    {8, 1024, 2.0, 5},
      {8, 300, 0.0, 2},      {64, 1 << 20, 0.0, 50}, {0, 1 << 20, 0.0, 8},  // unknown thread count counts as 4
      {8, 16384, 1000.0, 4},                                                // the load factor stops at 0.3
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConcurrencyController::ceiling_for(c.threads, c.mib, c.load), c.want)
        << c.threads << " " << c.mib << " " << c.load;
  }
}

TEST(ConcurrencyController, RateLimitsHoldBackHalfDownToTwo) {
  ConcurrencyController controller(quiet_options(10));
  ASSERT_EQ(controller.effective(), 20u);
  // effective and held permits after each successive rate limit, and whether it held anything back
  struct Step {
    std::size_t effective;
    std::size_t held;
    bool logged;
  };
  // Each limit holds back half of what is effective, rounded down: 20 loses 10, 10 loses 5, 5
  // loses 2 and 3 loses 1. At 2 nothing more is taken and nothing is logged. Effective and held
  // add up to 20 throughout.
  const Step steps[] = {{10, 10, true}, {5, 15, true}, {3, 17, true}, {2, 18, true}, {2, 18, false}};
  for (const auto& step : steps) {
    // A fresh capture per step, so a line logged by an earlier step cannot satisfy the check.
    Capture logs;
    controller.record_rate_limit();
    EXPECT_EQ(controller.effective(), step.effective);
    EXPECT_EQ(controller.held(), step.held);
    EXPECT_EQ(logs.contains(Level::Info, "rate limit backpressure: reducing concurrency"), step.logged);
  }
  // Only two model calls may start now.
  auto a = controller.acquire();
  // Both permits have to stay alive until the end, since destroying one would free it for the last
  // acquire.
  auto b = controller.acquire();
  std::stop_source give_up;
  // A token stopped beforehand makes acquire return empty instead of blocking when no permit is
  // free.
  give_up.request_stop();
  EXPECT_FALSE(controller.acquire(give_up.get_token()).has_value());
}

TEST(ConcurrencyController, RateLimitAtTheFloorOnlySetsBackpressure) {
  // One thread gives 2 permits, which is already the floor, so there is nothing to hold back.
  ConcurrencyController controller(quiet_options(1));
  Capture logs;
  controller.record_rate_limit();
  EXPECT_TRUE(logs.records().empty());
  EXPECT_TRUE(controller.backpressure());
  EXPECT_EQ(controller.held(), 0u);
  controller.record_success();
  EXPECT_TRUE(logs.contains(Level::Debug, "backpressure cleared after successful call"));
  EXPECT_FALSE(controller.backpressure());
}

TEST(ConcurrencyController, SuccessWithHeadroomGivesTwoPermitsBack) {
  struct Case {
    std::optional<std::uint64_t> remaining;
    bool with_report;
    std::size_t effective_after;
  };
  // Headroom starts above 5 remaining requests: 5 leaves the limit at 10, while 6 raises it to 12.
  // A missing report and a report without the number both count as no headroom.
  const Case cases[] = {{std::nullopt, false, 10}, {std::nullopt, true, 10}, {5, true, 10}, {6, true, 12}};
  for (const auto& c : cases) {
    ConcurrencyController controller(quiet_options(10));
    controller.record_rate_limit();
    ai::RateLimitInfo info;
    info.requests_remaining = c.remaining;
    controller.record_success(c.with_report ? std::optional(info) : std::nullopt);
    EXPECT_EQ(controller.effective(), c.effective_after);
    EXPECT_EQ(controller.held(), 20 - c.effective_after);
  }
}

TEST(ConcurrencyController, ReleasingWithNothingHeldChangesNothing) {
  ConcurrencyController controller(quiet_options(4));
  Capture logs;
  // Releasing more than is held must not push the limit above the 8 permits it started with.
  controller.release_held(3);
  EXPECT_EQ(controller.effective(), 8u);
  EXPECT_TRUE(logs.records().empty());
}

TEST(ConcurrencyController, HoldingFindsNoFreePermitWhenAllAreInUse) {
  ConcurrencyController controller(quiet_options(2));
  std::vector<LlmPermit> running;
  // Two threads give 4 permits and all of them are taken here. Only free permits can be held back,
  // so the rate limit finds none.
  for (int i = 0; i < 4; ++i) running.push_back(std::move(*controller.acquire()));
  controller.record_rate_limit();
  EXPECT_EQ(controller.held(), 0u);
  EXPECT_EQ(controller.effective(), 4u);
}

TEST(ConcurrencyController, ProbeMovesTheCeilingAndThePermits) {
  SystemResources reading{.available_bytes = 16384 * kMiB, .load_one = 2.0};
  bool fail = false;
  ConcurrencyOptions options = quiet_options(8);
  // Captured by reference, so changing reading or fail steers the next probe_once().
  options.probe = [&]() -> std::expected<SystemResources, std::string> {
    if (fail) return std::unexpected(std::string("boom"));
    return reading;
  };
  ConcurrencyController controller(options);  // initial 16
  {
    Capture logs;
    controller.probe_once();  // ceiling 16 = initial: nothing
    EXPECT_TRUE(logs.records().empty());
  }
  reading.load_one = 16.0;
  controller.probe_once();
  EXPECT_EQ(controller.ceiling(), 8u);
  EXPECT_EQ(controller.effective(), 8u);
  EXPECT_EQ(controller.held(), 8u);
  {
    Capture logs;
    controller.record_rate_limit();  // effective 4
    // Only a changed ceiling moves the permits; an unchanged one does not undo the cut made by the
    // rate limit.
    controller.probe_once();         // same ceiling: no change, even below it
    EXPECT_EQ(controller.effective(), 4u);
    EXPECT_FALSE(logs.contains(Level::Debug, "ceiling adjusted"));
  }
  reading.load_one = 2.0;
  // The raised ceiling gives everything back, including the 4 permits the rate limit had taken on
  // top of the 8 from the lower ceiling.
  controller.probe_once();
  EXPECT_EQ(controller.ceiling(), 16u);
  EXPECT_EQ(controller.effective(), 16u);
  EXPECT_EQ(controller.held(), 0u);

  fail = true;
  Capture logs;
  // A failed probe is logged and keeps the last known ceiling.
  controller.probe_once();
  EXPECT_TRUE(logs.contains(Level::Warn, "resource probe failed: boom"));
  EXPECT_EQ(controller.ceiling(), 16u);
}

TEST(ConcurrencyController, ProbeTicksAtOnceThenEveryThirtySeconds) {
  common::ManualClock clock;
  std::atomic<int> ticks{0};
  ConcurrencyOptions options = quiet_options(8);
  options.run_probe = true;
  options.clock = &clock;
  options.probe = [&]() -> std::expected<SystemResources, std::string> {
    ++ticks;
    return SystemResources{.available_bytes = 1024 * kMiB, .load_one = 0.0};
  };
  ConcurrencyController controller(options);
  // Once the probe thread sleeps on the clock its first tick is complete, so the values below can
  // be read without a race.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(controller.effective(), 5u);
  clock.advance(29s);
  EXPECT_EQ(ticks, 1);
  clock.advance(1s);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(ticks, 2);
}

TEST(ConcurrencyController, NinthToolCallWaitsForAFreePermit) {
  ConcurrencyController controller(quiet_options(4));
  std::vector<ToolPermit> running;
  for (int i = 0; i < 8; ++i) running.push_back(std::move(*controller.acquire_tool()));
  std::stop_source no_wait;
  no_wait.request_stop();
  // With the stopped token this is a single attempt: it fails while all eight are in use and
  // succeeds after pop_back() destroys one permit, which returns it.
  EXPECT_FALSE(controller.acquire_tool(no_wait.get_token()).has_value());
  running.pop_back();
  EXPECT_TRUE(controller.acquire_tool(no_wait.get_token()).has_value());
}

TEST(Semaphore, ServesWaitersInArrivalOrderAndLetsStoppedOnesLeave) {
  auto sem = Semaphore::create(1);
  auto first = sem->acquire();
  std::vector<int> order;
  std::mutex order_mutex;
  std::stop_source leaver;
  // Each thread is started only after the previous one shows up in waiting(), which fixes the
  // arrival order. The permit is declared before the lock and so released after it: 1 is recorded
  // before the permit can pass on to the next waiter.
  std::jthread a([&] {
    auto p = sem->acquire();
    std::lock_guard lock(order_mutex);
    order.push_back(1);
  });
  while (sem->waiting() < 1) std::this_thread::yield();
  std::jthread quitter([&] { EXPECT_FALSE(sem->acquire(leaver.get_token()).has_value()); });
  while (sem->waiting() < 2) std::this_thread::yield();
  std::jthread b([&] {
    auto p = sem->acquire();
    std::lock_guard lock(order_mutex);
    order.push_back(2);
  });
  while (sem->waiting() < 3) std::this_thread::yield();
  leaver.request_stop();
  // Joined while the only permit is still taken, so the stopped waiter must have left the queue
  // without getting one.
  quitter.join();
  EXPECT_FALSE(sem->try_acquire().has_value());
  first.reset();
  a.join();
  b.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(sem->available(), 1u);
}

}  // namespace
}  // namespace vexo::agent::orchestration
