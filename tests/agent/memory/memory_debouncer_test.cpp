/*
 * Tests that repeated schedules for one session collapse into a single extraction, run after a
 * quiet delay. Waiting happens on a manual clock while the extraction arrives from another thread,
 * so each test first waits until the sleeper is registered, then advances the clock, then waits in
 * real time for the recorder. The debouncer is held by pointer so that a test can destroy it
 * before it inspects the final runs.
 */
#include "agent/memory/memory_debouncer.hpp"

#include <gtest/gtest.h>

#include <condition_variable>

namespace vexo::agent::memory {
namespace {

using namespace std::chrono_literals;

// Collects what the debouncer extracts. The callback captures this object by pointer, so the tests
// declare the recorder before the debouncer, which is therefore destroyed first.
struct Recorder {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::size_t>> runs;  // session id, message count
  std::condition_variable ran;
  MemoryDebouncer::Extractor extractor() {
    return [this](const ExtractionJob& job) {
      std::lock_guard lock(mutex);
      runs.emplace_back(job.session_id, job.messages.size());
      ran.notify_all();
    };
  }
  // Waits (in real time, at most 5 s) until n extractions have run.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    // The predicate is checked before sleeping, so runs that finished earlier are counted and a
    // spurious wake-up does no harm.
    return ran.wait_for(lock, std::chrono::seconds(5), [&] { return runs.size() >= n; });
  }
};

// Waits (in real time, at most 5 s) until the only sleeper is one whose delay starts now: a cancelled
// wait has left and the new one has begun.
bool fresh_wait_only(common::ManualClock& clock) {
  // Compares the complete list of deadlines: a cancelled wait that has not left yet, or a new one
  // that has not begun, makes it differ. Advancing the clock before this holds could give the new
  // wait a later deadline than the test assumes.
  const auto want = std::vector{clock.steady_now() + MemoryDebouncer::kDelay};
  // Uses the real clock, because the manual one stands still here and would never end the loop.
  const auto give_up = std::chrono::steady_clock::now() + 5s;
  while (clock.sleeper_deadlines() != want) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

// The messages are empty ones; their number alone tells the tests which job was run.
ExtractionJob job(std::string session, std::size_t messages) {
  ExtractionJob j;
  j.session_id = std::move(session);
  j.messages.resize(messages);
  return j;
}

TEST(MemoryDebouncer, ABurstOfRunsLeadsToOneExtractionAfterTheLast) {
  common::ManualClock clock;
  Recorder recorder;
  auto debouncer = std::make_unique<MemoryDebouncer>(clock, recorder.extractor());
  debouncer->schedule("s1", job("s1", 4));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(2s);
  debouncer->schedule("s1", job("s1", 6));
  ASSERT_TRUE(fresh_wait_only(clock));  // the first wait was cancelled
  // Scheduling the same session again replaces its waiting job, so the count stays at one.
  EXPECT_EQ(debouncer->pending(), 1u);
  // The second schedule came at 2 s, so it is due at 7 s. This step reaches 6 s, past the first
  // job's deadline of 5 s, and nothing may have run; one more second triggers the job with 6
  // messages.
  clock.advance(4s);
  EXPECT_TRUE(recorder.runs.empty());
  clock.advance(1s);
  ASSERT_TRUE(recorder.wait_for(1));
  debouncer.reset();
  EXPECT_EQ(recorder.runs, (std::vector<std::pair<std::string, std::size_t>>{{"s1", 6}}));
}

TEST(MemoryDebouncer, SessionsAreDebouncedSeparately) {
  common::ManualClock clock;
  Recorder recorder;
  auto debouncer = std::make_unique<MemoryDebouncer>(clock, recorder.extractor());
  debouncer->schedule("a", job("a", 4));
  debouncer->schedule("b", job("b", 5));
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  clock.advance(5s);
  ASSERT_TRUE(recorder.wait_for(2));
  // wait_for can return while the second extraction is still inside the callback, so this requires
  // that a session leaves the pending set before its extraction runs.
  EXPECT_EQ(debouncer->pending(), 0u);
  debouncer.reset();
  // Both waits end at the same moment and their order is not fixed, so the runs are sorted before
  // comparing.
  std::sort(recorder.runs.begin(), recorder.runs.end());
  EXPECT_EQ(recorder.runs, (std::vector<std::pair<std::string, std::size_t>>{{"a", 4}, {"b", 5}}));
}

TEST(MemoryDebouncer, ANewScheduleAfterTheDelayStartsItsOwnWait) {
  common::ManualClock clock;
  Recorder recorder;
  auto debouncer = std::make_unique<MemoryDebouncer>(clock, recorder.extractor());
  debouncer->schedule("s", job("s", 4));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(5s);
  ASSERT_TRUE(recorder.wait_for(1));
  debouncer->schedule("s", job("s", 8));
  // The first job has already run at 5 s, so this one waits a full delay of its own until 10 s and
  // does not replace anything.
  ASSERT_TRUE(fresh_wait_only(clock));
  clock.advance(5s);
  ASSERT_TRUE(recorder.wait_for(2));
  debouncer.reset();
  EXPECT_EQ(recorder.runs.size(), 2u);
}

TEST(MemoryDebouncer, ShutdownDropsWaitingExtractions) {
  common::ManualClock clock;
  Recorder recorder;
  auto debouncer = std::make_unique<MemoryDebouncer>(clock, recorder.extractor());
  debouncer->schedule("s", job("s", 4));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // Destroying the debouncer has to cancel the wait: the clock is never advanced, so a destructor
  // that waited for the delay would hang here.
  debouncer.reset();
  EXPECT_TRUE(recorder.runs.empty());
}

}  // namespace
}  // namespace vexo::agent::memory
