/*
 * Tests the periodic check that notices dead apps, spaces out restarts with a growing back-off and
 * limits them to five an hour. Real stub processes are launched and entered in a registry, while
 * the back-off and the hourly window run on a manual clock. Reports reach the test through a
 * callback that appends to a list under a lock, because in one test the checks run from a timer
 * instead of the test's own calls.
 */
#include "pakt/supervisor.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "common/log.hpp"
#include "pakt/registry.hpp"
#include "support/app_package.hpp"
#include "support/temp_dir.hpp"

namespace vexo::pakt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using common::log::Level;

// Signature and revocation checks are off, so the tests need neither a signed package nor a cloud
// service.
std::shared_ptr<AppRegistry> registry_without_checks(const fs::path& data) {
  AppRegistryOptions options;
  options.installed_dir = data / "vexo" / "tools";
  options.user_dir = data / "user" / "tools";
  options.check_signatures = false;
  options.check_revocations = false;
  return std::make_shared<AppRegistry>(std::move(options));
}

class SupervisorTest : public ::testing::Test {
 protected:
  // Launches the stub under key with the given mode and records it like a launch does.
  pid_t launch(const std::string& key, const std::string& mode) {
    const fs::path dir = test::user_app_on_disk(data_.path() / "apps", key, mode);
    auto process = AppRuntime::launch(dir);
    EXPECT_TRUE(process) << process.error().message();
    const auto pid = static_cast<pid_t>(process->pid);
    AppRuntime runtime;
    runtime.process = std::move(*process);
    runtime.dir = dir;
    registry_->insert(key, std::move(runtime));
    return pid;
  }

  // Returns a copy made under the lock, so the caller can examine it while the callback goes on
  // adding events.
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  test::TempDir data_;
  std::shared_ptr<AppRegistry> registry_ = registry_without_checks(data_.path());
  common::ManualClock clock_;
  std::mutex mutex_;
  std::vector<std::string> events_;
  // Declared last because it is built from the registry and the clock and its callback uses the
  // mutex and the list. Members are destroyed in reverse order, so it also goes before them.
  Supervisor supervisor_{registry_,
                         [this](const std::string& type, const nlohmann::json& data) {
                           std::lock_guard lock(mutex_);
                           events_.push_back(type + " " + data.dump());
                         },
                         clock_};
};

TEST_F(SupervisorTest, ThrottlesAndReportsADeadApp) {
  const pid_t dead = launch("dies", "exit_after_ms=0\n");
  const pid_t alive = launch("lives", "");
  // The process is real, so its end is awaited in real time. It must be dead before the first
  // check, from which the back-off times below are counted.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (test::process_alive(dead) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);

  common::log::Capture capture;
  supervisor_.check();  // the death is noticed: process part gone, bookkeeping begins, nothing due yet
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(fs::exists(data_.path() / "apps" / "dies" / "dies.sock"));
  EXPECT_FALSE(fs::exists(data_.path() / "apps" / "dies" / "dies.pid"));
  ASSERT_TRUE(supervisor_.restart_state("dies"));
  EXPECT_EQ(supervisor_.restart_state("dies")->count, 0u);
  EXPECT_FALSE(supervisor_.restart_state("lives"));

  // Each restart becomes due once the back-off since the last one has passed.
  std::vector<std::string> backoffs;
  // With the death at t = 0, restarts fall due at t = 10, 30, 70, 150 and 310 s, and each round
  // checks one second early and then on time. The logged back-off is the one for the next restart:
  // it doubles from 20 to 160, and 320 is cut to 300.
  for (const auto wait : {10s, 20s, 40s, 80s, 160s}) {
    clock_.advance(wait - 1s);
    supervisor_.check();
    clock_.advance(1s);
    supervisor_.check();
  }
  for (const auto& r : capture.records()) {
    if (r.message != "recorded restart") continue;
    for (const auto& f : r.fields) {
      if (f.key == "backoff_secs") backoffs.push_back(f.value);
    }
  }
  EXPECT_EQ(backoffs, (std::vector<std::string>{"20", "40", "80", "160", "300"}));
  EXPECT_EQ(events().size(), 5u);
  // The JSON object is written with its keys sorted, which puts "error" before "toolId".
  EXPECT_EQ(events()[0], R"(tool_error {"error":"process died","toolId":"dies"})");

  // The sixth is refused while the window (3600 s from the death) is open, at its last second included.
  clock_.advance(300s);  // t = 610 s
  supervisor_.check();
  EXPECT_EQ(events().size(), 5u);
  EXPECT_TRUE(capture.contains(Level::Warn, "restart limit exceeded (5/hour)"));
  // Brings the clock to t = 3600 s, still inside the window; the next second opens a new one.
  clock_.advance(3600s - 610s);
  supervisor_.check();
  EXPECT_EQ(events().size(), 5u);
  clock_.advance(1s);
  supervisor_.check();
  ASSERT_EQ(events().size(), 6u);
  // The new window starts counting afresh: one restart, and a back-off of 20 s as after the very
  // first.
  EXPECT_EQ(supervisor_.restart_state("dies")->count, 1u);
  EXPECT_EQ(supervisor_.restart_state("dies")->backoff, std::chrono::steady_clock::duration(20s));

  EXPECT_TRUE(test::process_alive(alive));
  for (const auto& e : events()) EXPECT_EQ(e.find("lives"), std::string::npos);
}

TEST_F(SupervisorTest, RunChecksAtOnceAndEveryFifteenSeconds) {
  const pid_t dead = launch("dies", "exit_after_ms=0\n");
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (test::process_alive(dead) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  std::stop_source stop;
  auto timer = Supervisor::run(
      registry_,
      [this](const std::string& type, const nlohmann::json&) {
        std::lock_guard lock(mutex_);
        events_.push_back(type);
      },
      clock_, stop.get_token());
  // The first tick runs at once and notices the death; the first report is due 10 s later, at the next tick.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_TRUE(events().empty());
  clock_.advance(15s);
  // Waiting until the timer sleeps again makes sure the second check is over before the events are
  // read.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_EQ(events(), std::vector<std::string>{"tool_error"});
  stop.request_stop();
}

}  // namespace
}  // namespace vexo::pakt
