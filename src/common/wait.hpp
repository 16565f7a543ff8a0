#pragma once
// Shared vocabulary of the blocking primitives (channel, broadcast, one-shot): why a receive came back
// empty-handed, and the one wait loop they all use so that a stop request, a deadline and the awaited
// condition are observed on a single condition variable.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

namespace vexo::common {

// A relative timeout for a blocking receive or send; std::nullopt waits without a deadline.
using Timeout = std::optional<std::chrono::steady_clock::duration>;

// Why a receive returned no value.
enum class RecvError {
  Closed,    // the source is closed (or its sender is gone) and everything queued has been taken
  TimedOut,  // the timeout passed first
  Stopped,   // the stop token was triggered first
  Empty,     // a non-blocking receive found nothing yet
};

// Short text for logs: "closed", "timed out", "stopped", "empty".
constexpr std::string_view to_string(RecvError error) {
  switch (error) {
    case RecvError::Closed:
      return "closed";
    case RecvError::TimedOut:
      return "timed out";
    case RecvError::Stopped:
      return "stopped";
    case RecvError::Empty:
      return "empty";
  }
  return "unknown";
}

// How a wait_ready() ended. A stop request wins over a condition that became true at the same time, so
// cancelled callers never take an item they would then drop.
enum class WaitOutcome { Ready, TimedOut, Stopped };

// Blocks on cv (lock held on entry and exit) until ready() holds, stop is requested, or the timeout passes.
// A timeout too large to add to the current time waits without a deadline.
template <class Ready>
WaitOutcome wait_ready(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, std::stop_token stop,
                       Timeout timeout, Ready ready) {
  using Steady = std::chrono::steady_clock;
  bool ok = false;
  const Steady::time_point now = timeout ? Steady::now() : Steady::time_point{};
  if (timeout && *timeout < Steady::time_point::max() - now) {
    ok = cv.wait_until(lock, stop, now + *timeout, ready);
  } else {
    ok = cv.wait(lock, stop, ready);
  }
  if (stop.stop_requested()) {
    return WaitOutcome::Stopped;
  }
  return ok ? WaitOutcome::Ready : WaitOutcome::TimedOut;
}

}  // namespace vexo::common
