#include "common/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"

namespace vexo::common {
namespace {

TEST(ThreadPoolTest, RunsEveryJobExactlyOnce) {
  constexpr int kJobs = 2000;
  std::vector<std::atomic<int>> runs(kJobs);
  {
    ThreadPool pool(4);
    EXPECT_EQ(pool.thread_count(), 0u);  // workers start with the jobs
    for (int i = 0; i < kJobs; ++i) {
      pool.submit([&runs, i] { ++runs[i]; });
    }
    EXPECT_GE(pool.thread_count(), 1u);
    EXPECT_LE(pool.thread_count(), 4u);
  }
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_EQ(runs[i].load(), 1) << "job " << i;
  }
}

TEST(ThreadPoolTest, DestructionFinishesQueuedJobsAndTheirFollowUps) {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<int> done = 0;
  auto pool = std::make_unique<ThreadPool>(1);
  ThreadPool* const raw = pool.get();  // stays usable from jobs while the destructor drains
  raw->submit([opened] { opened.wait(); });
  for (int i = 0; i < 20; ++i) {
    // Each job queues a follow-up from inside the pool; both must run before the pool is gone.
    raw->submit([&done, raw] {
      ++done;
      raw->submit([&done] { ++done; });
    });
  }
  std::jthread opener([&gate] { gate.set_value(); });
  pool.reset();
  EXPECT_EQ(done.load(), 40);
}

TEST(ThreadPoolTest, JobsSubmitJobsOnASingleWorkerWithoutDeadlock) {
  ThreadPool pool(1);
  std::promise<int> chain_end;
  auto result = chain_end.get_future();
  pool.submit([&pool, &chain_end] {
    pool.submit([&pool, &chain_end] { pool.submit([&chain_end] { chain_end.set_value(3); }); });
  });
  EXPECT_EQ(result.get(), 3);
}

// Workers start only as jobs need them: a job that waits for another one's result gets a second worker for it.
TEST(ThreadPoolTest, AJobWaitingForAnotherGetsASecondWorker) {
  ThreadPool pool(2);
  auto outer = pool.submit_with_result([&pool] { return pool.submit_with_result([] { return 7; }).get() + 1; });
  ASSERT_EQ(outer.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the inner job never ran";
  EXPECT_EQ(outer.get(), 8);
  EXPECT_EQ(pool.thread_count(), 2u);
}

TEST(ThreadPoolTest, ResultsAndErrorsComeBackThroughTheFuture) {
  ThreadPool pool(2);
  auto value = pool.submit_with_result([] { return std::string("forty-two"); });
  auto failure = pool.submit_with_result([]() -> int { throw std::runtime_error("job broke"); });
  EXPECT_EQ(value.get(), "forty-two");
  EXPECT_THROW(failure.get(), std::runtime_error);
}

TEST(ThreadPoolTest, ThrowingJobIsLoggedAndTheWorkerCarriesOn) {
  log::Capture capture;
  ThreadPool pool(1);
  pool.submit([] { throw std::runtime_error("bad job"); });
  auto after = pool.submit_with_result([] { return 1; });
  EXPECT_EQ(after.get(), 1);
  EXPECT_TRUE(capture.contains(log::Level::Error, "thread pool job failed"));
}

}  // namespace
}  // namespace vexo::common
