#include "common/thread_pool.hpp"

#include <exception>
#include <string>

#include "common/log.hpp"

namespace vexo::common {

namespace {

constexpr const char* kThreadPoolLogTarget = "vexo_common::thread_pool";

void thread_pool_run_guarded(const std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& error) {
    VLOG_ERROR(kThreadPoolLogTarget, "thread pool job failed", {{"error", error.what()}});
  } catch (...) {
    VLOG_ERROR(kThreadPoolLogTarget, "thread pool job failed", {{"error", "unknown exception"}});
  }
}

}  // namespace

ThreadPool::ThreadPool(std::size_t threads) {
  const std::size_t count = threads < 1 ? 1 : threads;
  workers_.reserve(count);
  try {
    for (std::size_t i = 0; i < count; ++i) {
      workers_.emplace_back([this] { work(); });
    }
  } catch (...) {
    // The threads already started would otherwise wait forever in their joining destructors.
    shut_down();
    throw;
  }
}

ThreadPool::~ThreadPool() { shut_down(); }

void ThreadPool::shut_down() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  workers_.clear();  // joins
}

void ThreadPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  work_ready_.notify_one();
}

void ThreadPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) {
        return;  // stopping and drained; a job still running elsewhere picks up whatever it submits
      }
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    thread_pool_run_guarded(job);
  }
}

}  // namespace vexo::common
