/*
 * Exercises starting and stopping an app process, and the wait for the socket that marks it as
 * ready. The socket waits run in a second thread on a manual clock, which the test moves from one
 * sleep deadline to the next, so seconds of waiting pass almost at once. The launch tests start a
 * real stub process from an app directory built on disk, where a small mode file makes it
 * misbehave. To stop it, a test moves the launched process into a runtime object, then checks the
 * pid, the leftover files or the captured log.
 */
#include "pakt/runtime.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "common/log.hpp"
#include "pakt/sandbox.hpp"
#include "support/app_package.hpp"
#include "support/temp_dir.hpp"

namespace vexo::pakt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The pauses double from 100 ms and level off at one second: 100, 200, 400, 800, 1000, 1000. Added
// up, they give the looks at 100, 300, 700, 1500, 2500 and 3500 ms.
TEST(WaitForSocket, LooksWithAGrowingPauseAndSeesAFileMadeAtThreeSeconds) {
  test::TempDir dir;
  const fs::path socket = dir.path() / "app.sock";
  common::ManualClock clock;
  const auto start = clock.steady_now();
  // Starts as an error, so the success expected below can only come from the waiter's own
  // assignment.
  std::expected<void, PaktError> result = std::unexpected(PaktError::other("not run"));
  common::Clock::TimePoint finished;
  std::thread waiter([&] {
    result = runtime::wait_for_socket(socket, 10, clock);
    finished = clock.steady_now();
  });
  std::vector<std::chrono::milliseconds> looks;
  for (int i = 0; i < 6; ++i) {
    // The deadline can be read only once the waiter is asleep; before that the list of sleepers
    // may be empty.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    const auto deadline = clock.sleeper_deadlines().at(0);
    looks.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - start));
    if (looks.back() == 3500ms) std::ofstream(socket) << "";  // made at 3 s, between the looks at 2.5 and 3.5 s
    clock.advance(deadline - clock.steady_now());
  }
  // The join must come before result and finished are read, because the waiter writes both without
  // a lock.
  waiter.join();
  EXPECT_EQ(looks, (std::vector<std::chrono::milliseconds>{100ms, 300ms, 700ms, 1500ms, 2500ms, 3500ms}));
  EXPECT_TRUE(result);
  EXPECT_EQ(finished - start, 3500ms);
}

TEST(WaitForSocket, TimesOutWhenTheLimitHasPassedBeforeALook) {
  test::TempDir dir;
  common::ManualClock clock;
  // Holds success by default, so the failure checked below must have been set by the waiter.
  std::expected<void, PaktError> result;
  std::thread waiter([&] { result = runtime::wait_for_socket(dir.path() / "app.sock", 2, clock); });
  // The number of sleeps is not assumed here. The loop keeps releasing the waiter until no sleeper
  // turns up within 2 s, which is taken to mean that it has returned.
  while (true) {
    if (!clock.wait_for_sleepers(1, 2s)) break;
    clock.advance(clock.sleeper_deadlines().at(0) - clock.steady_now());
  }
  waiter.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "runtime error: socket " + (dir.path() / "app.sock").string() + " not created within 2s");
}

// The session a process belongs to (the sixth field of its stat line), 0 when it cannot be read.
pid_t session_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The process name stands in parentheses and may itself contain spaces or a ')', so the split
  // starts after the last one. From "42 (a) b) S 1 42 42" that leaves "S 1 42 42": state, parent,
  // group, session. An unreadable file leaves the line empty and ends here with 0.
  const auto close_paren = line.rfind(')');
  if (close_paren == std::string::npos) return 0;
  std::istringstream fields(line.substr(close_paren + 1));
  std::string state;
  pid_t parent = 0, group = 0, session = 0;
  fields >> state >> parent >> group >> session;
  return session;
}

// Builds the app directory under a temporary root. The path is the same on each call, so a second
// call in one test overwrites the manifest and the binary but leaves an older stub_mode in place
// when it is given none.
class LaunchTest : public ::testing::Test {
 protected:
  fs::path app(const std::string& manifest, const std::string& stub_mode = "") {
    const fs::path dir = root_.path() / "app";
    test::write_bytes(dir / "manifest.json", manifest);
    test::write_bytes(dir / "binary", test::stub_app_bytes());
    fs::permissions(dir / "binary", fs::perms::owner_all);
    if (!stub_mode.empty()) test::write_bytes(dir / "stub_mode", stub_mode);
    return dir;
  }
  test::TempDir root_;
};

TEST_F(LaunchTest, StartsWithExactlyTheAppEnvironmentAndStopsOnRequest) {
  test::EnvGuard secret("VEXO_TEST_SECRET", "must-not-leak");
  const fs::path dir = app(test::app_manifest("pdf", "2.0"));
  // A plain file already sits at the socket path, and the launch has to succeed in spite of it.
  test::write_bytes(dir / "pdf.sock", "left by an earlier run");
  common::log::Capture capture;
  auto process = AppRuntime::launch(dir);
  ASSERT_TRUE(process) << process.error().message();
  EXPECT_EQ(process->id, "pdf");
  EXPECT_EQ(process->socket, dir / "pdf.sock");
  EXPECT_EQ(test::pid_in(dir / "pdf.pid"), static_cast<pid_t>(process->pid));
  // A session of its own: the app cannot reach the terminal the server was started from.
  EXPECT_EQ(session_of(static_cast<pid_t>(process->pid)), static_cast<pid_t>(process->pid));
  EXPECT_TRUE(fs::is_directory(dir / "data"));
  EXPECT_TRUE(capture.contains(common::log::Level::Info, "tool launched"));

  // The whole text is compared, so an extra, missing or reordered variable fails the test, the
  // guard variable set above included.
  const std::string env = test::read_all(dir / "env.txt");
  std::string expected;
  for (const auto& [name, value] : sandbox::app_env("pdf", "pdf", "2.0", dir, dir / "pdf.sock", dir / "data")) {
    expected += name + "=" + value + "\n";
  }
  EXPECT_EQ(env, expected);

  // Copied now because process is moved from just below, while the pid is still needed after the
  // stop.
  const pid_t pid = static_cast<pid_t>(process->pid);
  AppRuntime runtime;
  runtime.process = std::move(*process);
  runtime.stop();
  EXPECT_FALSE(test::process_alive(pid));
  EXPECT_FALSE(fs::exists(dir / "pdf.sock"));
  EXPECT_FALSE(fs::exists(dir / "pdf.pid"));
  EXPECT_TRUE(capture.contains(common::log::Level::Info, "tool stopped"));
  EXPECT_FALSE(capture.contains(common::log::Level::Warn, "force killed tool"));
}

TEST_F(LaunchTest, ASocketThatNeverComesEndsTheAppAndFails) {
  const fs::path dir = app(test::app_manifest("late", "1", R"(,"startup_timeout":1)"), "socket_after_ms=-1\n");
  test::write_bytes(dir / "late.sock", "stale");  // deleted before the start, so it cannot count
  auto process = AppRuntime::launch(dir);
  ASSERT_FALSE(process);
  EXPECT_EQ(process.error().message(),
            "runtime error: socket " + (dir / "late.sock").string() + " not created within 1s");
  // A failed launch returns no process object, so the pid file is how the test finds the process
  // that was started.
  const pid_t pid = test::pid_in(dir / "late.pid");
  EXPECT_GT(pid, 0);
  EXPECT_FALSE(test::process_alive(pid)) << "a launch that timed out leaves no app running";
}

// The data directory stands for the first lasting effect of a launch: each refusal must come
// before it is created.
TEST_F(LaunchTest, RefusalsBeforeAnythingStarts) {
  struct Case {
    std::string manifest;
    std::function<void(const fs::path&)> prepare;
    std::string expected;
  };
  const Case cases[] = {
      {test::app_manifest("x", "1", R"(,"provides":["nope"])"), nullptr, "manifest error: unknown capability: nope"},
      {test::app_manifest("x"), [](const fs::path& d) { fs::remove(d / "binary"); }, "not found: no binary found"},
      {test::app_manifest("x"), [](const fs::path& d) { test::write_bytes(d / "binary", "#!/bin/sh\n"); },
       "sandbox error: scripts not allowed"},
      {test::app_manifest("../../escape"), nullptr, "manifest error: invalid tool id: ../../escape"},
      {"{}", nullptr, "JSON error: missing field `id` at line 1 column 2"},
  };
  for (const auto& c : cases) {
    const fs::path dir = app(c.manifest);
    if (c.prepare) c.prepare(dir);
    auto process = AppRuntime::launch(dir);
    ASSERT_FALSE(process) << c.expected;
    EXPECT_EQ(process.error().message(), c.expected);
    EXPECT_FALSE(fs::exists(dir / "data")) << c.expected;
    // Gives the next case a fresh directory, so nothing that prepare changed carries over.
    fs::remove_all(dir);
  }
  EXPECT_FALSE(fs::exists(root_.path() / "escape.sock"));
}

TEST_F(LaunchTest, StopForceKillsAnAppThatIgnoresSigterm) {
  const fs::path dir = app(test::app_manifest("stubborn"), "ignore_sigterm=1\n");
  auto process = AppRuntime::launch(dir);
  ASSERT_TRUE(process) << process.error().message();
  const pid_t pid = static_cast<pid_t>(process->pid);
  AppRuntime runtime;
  runtime.process = std::move(*process);
  // Capturing starts after the launch, which keeps "tool launched" out of the two records counted
  // below.
  common::log::Capture capture;
  runtime.stop();
  EXPECT_FALSE(test::process_alive(pid));
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "force killed tool");
  EXPECT_EQ(records[1].message, "tool stopped");
}

TEST_F(LaunchTest, StoppingAnAppThatAlreadyExitedOnlyCleansUp) {
  const fs::path dir = app(test::app_manifest("brief"), "exit_after_ms=0\n");
  auto process = AppRuntime::launch(dir);
  ASSERT_TRUE(process) << process.error().message();
  // A real process is awaited, so real time is used, and the 20 s bound keeps a stuck stub from
  // hanging the test. Once try_wait yields a value the exit has been collected, and stop() meets a
  // child that is already gone.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!process->child.try_wait() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  AppRuntime runtime;
  runtime.process = std::move(*process);
  common::log::Capture capture;
  runtime.stop();
  EXPECT_FALSE(fs::exists(dir / "brief.sock"));
  EXPECT_FALSE(fs::exists(dir / "brief.pid"));
  EXPECT_FALSE(capture.contains(common::log::Level::Warn, "force killed tool"));
  EXPECT_TRUE(capture.contains(common::log::Level::Info, "tool stopped"));
}

}  // namespace
}  // namespace vexo::pakt
