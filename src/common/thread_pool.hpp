#pragma once
// ThreadPool: up to a fixed number of worker threads running queued jobs in submission order (FIFO start
// order). A worker is started when a job is queued and every worker is busy, so an idle pool costs no threads
// and a process starts without making threads it may never use.
// Destruction finishes every queued job, including jobs that running jobs submit meanwhile, then joins.
// A job may submit further jobs at any time without deadlock; a job that blocks on the result of another
// job ties up its worker, so a pool of N threads needs fewer than N such waiters at once.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vexo::common {

class ThreadPool {
 public:
  // A pool of at most `threads` workers (at least one); none is started yet.
  explicit ThreadPool(std::size_t threads);
  // Runs everything still queued, then joins the workers.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues a job. An exception escaping it is logged and dropped; the worker carries on.
  void submit(std::function<void()> job);

  // Queues f and returns a future for its result; an exception from f is delivered through the future.
  template <class F>
  auto submit_with_result(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using Result = std::invoke_result_t<std::decay_t<F>>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(f));
    std::future<Result> result = task->get_future();
    submit([task] { (*task)(); });
    return result;
  }

  // The workers started so far.
  std::size_t thread_count() const;

 private:
  void work();
  // Lets the workers drain the queue and joins them.
  void shut_down();

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::size_t max_threads_;
  std::size_t idle_ = 0;  // workers waiting for a job
  std::vector<std::jthread> workers_;
};

}  // namespace vexo::common
