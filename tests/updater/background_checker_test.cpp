// The background checker's schedule and its once-per-version rule, on a manual clock.
#include "updater/background_checker.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "support/fake_release_server.hpp"

namespace vexo::updater {
namespace {

using namespace std::chrono_literals;

// Member order matters: the thread comes last because it uses the checker, the clock and the stop
// source, and it starts after the constructor has filled in the checker.
struct CheckerRun {
  test::FakeReleaseServer releases;
  common::ManualClock clock;
  BackgroundChecker checker;
  std::mutex mutex;
  std::vector<std::string> reported;
  std::stop_source stop;
  std::jthread thread;

  CheckerRun() {
    checker.current_version = "0.2.1";
    checker.server = ReleaseServer{releases.base_url()};
    // Can run on the checker's thread while the test reads reported, hence the mutex here and in
    // reports().
    checker.on_update = [this](UpdateCheck check) {
      std::lock_guard lock(mutex);
      reported.push_back(check.latest_version);
    };
    thread = std::jthread([this] { run_background_checker(checker, stop.get_token(), clock); });
  }
  ~CheckerRun() {
    // The checker listens to this stop source, not to the one inside jthread, so joining without
    // this request would never return.
    stop.request_stop();
    thread.join();
  }
  // Moves time on and waits until the checker sleeps again after whatever became due.
  void advance(common::Clock::Duration by) {
    // Time must not move before the checker is asleep, or its next deadline would be counted from
    // the later time. A failed ASSERT here leaves advance but not the calling test.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(by);
    ASSERT_TRUE(clock.wait_for_sleepers(1, 20s));
  }
  std::size_t requests() const { return releases.http().requests().size(); }
  std::vector<std::string> reports() {
    std::lock_guard lock(mutex);
    return reported;
  }
};

// On the manual clock, the first request falls at 30 s and the second at 3630 s; the steps to 29 s
// and 3629 s show that neither comes a second early.
TEST(UpdaterBackgroundChecker, ChecksAfterThirtySecondsThenHourlyReportingEachVersionOnce) {
  CheckerRun run;
  run.releases.set_manifest("0.3.0");
  run.advance(29s);
  EXPECT_EQ(run.requests(), 0u);
  run.advance(1s);
  EXPECT_EQ(run.requests(), 1u);
  EXPECT_EQ(run.reports(), std::vector<std::string>{"0.3.0"});

  run.advance(3599s);
  EXPECT_EQ(run.requests(), 1u);
  run.advance(1s);
  EXPECT_EQ(run.requests(), 2u);
  EXPECT_EQ(run.reports(), std::vector<std::string>{"0.3.0"}) << "the same version is reported once";

  // The server goes back to the running version and then offers 0.3.0 again. A checker that
  // compared an answer just with the one before it would report 0.3.0 twice here.
  run.releases.set_manifest("0.2.1");
  run.advance(3600s);
  run.releases.set_manifest("0.3.0");
  run.advance(3600s);
  EXPECT_EQ(run.requests(), 4u);
  EXPECT_EQ(run.reports(), std::vector<std::string>{"0.3.0"}) << "going back and forth does not report again";

  run.releases.set_manifest("0.4.0");
  run.advance(3600s);
  EXPECT_EQ(run.reports(), (std::vector<std::string>{"0.3.0", "0.4.0"}));
}

TEST(UpdaterBackgroundChecker, AFailedCheckIsAWarningAndTheScheduleGoesOn) {
  // Declared before the run so that it is destroyed after the checker's thread has been joined.
  common::log::Capture logs;
  CheckerRun run;
  run.releases.set("version.json", test::ScriptedResponse::text(503, "busy"));
  run.advance(30s);
  EXPECT_TRUE(
      logs.contains(common::log::Level::Warn, "update check failed: version check returned 503 Service Unavailable"));
  run.releases.set_manifest("0.3.0");
  // The usual interval after the failed check is enough to get the next one.
  run.advance(3600s);
  EXPECT_EQ(run.reports(), std::vector<std::string>{"0.3.0"});
}

}  // namespace
}  // namespace vexo::updater
