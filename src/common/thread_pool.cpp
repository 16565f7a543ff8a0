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

ThreadPool::ThreadPool(std::size_t threads) : max_threads_(threads < 1 ? 1 : threads) {}

ThreadPool::~ThreadPool() { shut_down(); }

void ThreadPool::shut_down() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  std::vector<std::jthread> joining;
  {
    std::lock_guard lock(mutex_);
    joining.swap(workers_);  // no worker is started once stopping
  }
  joining.clear();  // joins
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void ThreadPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    // While stopping, the worker running the submitting job takes it up; otherwise a job that no idle worker
    // will take starts a worker, up to the limit.
    if (!stopping_ && queue_.size() > idle_ && workers_.size() < max_threads_) {
      try {
        workers_.emplace_back([this] { work(); });
        return;
      } catch (...) {
        // Without a worker nobody would run the job: the caller learns it could not be queued.
        if (workers_.empty()) {
          queue_.pop_back();
          throw;
        }
      }
    }
  }
  work_ready_.notify_one();
}

void ThreadPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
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
