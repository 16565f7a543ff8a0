// The sweep of a connection's run registry, on a hand-driven clock.
#include "server/ws/stale_runs.hpp"

#include <gtest/gtest.h>

#include "common/log.hpp"

namespace vexo::server::ws {
namespace {

using chat_dispatch::ActiveRun;
using chat_dispatch::ActiveRuns;
using namespace std::chrono_literals;

TEST(StaleRunsTest, RunsOlderThanTenMinutesAreCancelledAndRemovedByTheMinuteSweep) {
  common::ManualClock clock;
  auto runs = std::make_shared<ActiveRuns>();
  std::stop_source old_run;
  std::stop_source young_run;
  runs->insert("old", ActiveRun{old_run, clock.steady_now()});
  common::log::Capture logs;
  std::stop_source connection;
  auto sweep = expire_stale_runs(runs, clock, connection.get_token());
  ASSERT_TRUE(clock.wait_for_sleepers(1));  // the first sweep ran at once and found nothing old

  clock.advance(540s);  // 9 min: one more sweep came and went
  runs->insert("young", ActiveRun{young_run, clock.steady_now()});
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(60s);  // "old" is exactly 600 s old: kept
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_TRUE(runs->contains("old"));
  EXPECT_FALSE(old_run.stop_requested());

  clock.advance(60s);  // 660 s
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_FALSE(runs->contains("old"));
  EXPECT_TRUE(old_run.stop_requested());
  EXPECT_TRUE(runs->contains("young"));
  EXPECT_FALSE(young_run.stop_requested());
  bool warned = false;
  for (const auto& record : logs.records()) {
    if (record.level != common::log::Level::Warn || record.message != "expiring stale active run") continue;
    warned = true;
    ASSERT_EQ(record.fields.size(), 2u);
    EXPECT_EQ(record.fields[0].key, "session_id");
    EXPECT_EQ(record.fields[0].value, "old");
    EXPECT_EQ(record.fields[1].key, "age");
    EXPECT_EQ(record.fields[1].value, "660s");
  }
  EXPECT_TRUE(warned);

  // Once the connection has ended no sweep runs for its registry.
  connection.request_stop();
  ASSERT_TRUE(clock.wait_for_sleepers(0));
  clock.advance(600s);
  EXPECT_TRUE(runs->contains("young"));
  EXPECT_FALSE(young_run.stop_requested());
}

}  // namespace
}  // namespace vexo::server::ws
