// SIGTERM ends the process through the watcher even where a library started a thread before the signals were
// blocked (the web view's JavaScript engine does): that thread would otherwise take the default action.
#include "shell/signals.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace vexo::shell {
namespace {

using namespace std::chrono_literals;

std::atomic<int> signals_seen{0};
std::atomic<bool> signals_release{false};

// Waits until the condition holds; false after 20 s.
template <typename Condition>
bool signals_wait_for(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The child's part: exit code 0 when both signals reached the watcher.
[[noreturn]] void signals_child() {
  std::thread early([] {
    while (true) ::pause();
  });
  early.detach();
  block_termination_signals();
  watch_termination_signals([](int) {
    // The first signal keeps the watcher busy, so the second can only land on the early thread.
    if (signals_seen.fetch_add(1) == 0) signals_wait_for([] { return signals_release.load(); });
  });
  ::kill(::getpid(), SIGTERM);
  if (!signals_wait_for([] { return signals_seen.load() == 1; })) ::_exit(2);
  ::kill(::getpid(), SIGTERM);
  signals_release = true;
  ::_exit(signals_wait_for([] { return signals_seen.load() == 2; }) ? 0 : 3);
}

TEST(TerminationSignalsTest, ReachTheWatcherWhenAnEarlierThreadLeavesThemUnblocked) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) signals_child();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vexo::shell
