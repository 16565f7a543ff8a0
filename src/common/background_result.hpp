#pragma once
// BackgroundResult<T>: a value worked out on a thread of its own, so that slow start-up steps (program detection,
// probes) do not hold up whatever comes after them; whoever needs the value waits for it with get(). Copies share
// the one result.
//
// StartGate: work that may begin later than it is started. Start-up puts its side work behind a gate that opens
// once the server listens, so that the work does not compete for the cores with the steps before the listener.
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

namespace vexo::common {

// Opens once and stays open.
class StartGate {
 public:
  void open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void wait() const {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }

  // Opens the gate when it goes out of scope, on every way out: work waiting behind a gate must never keep its
  // owner from ending. Moving hands the duty over.
  class OpenOnExit {
   public:
    explicit OpenOnExit(std::shared_ptr<StartGate> gate) : gate_(std::move(gate)) {}
    OpenOnExit(OpenOnExit&&) noexcept = default;
    OpenOnExit& operator=(OpenOnExit&&) = delete;
    ~OpenOnExit() {
      if (gate_) gate_->open();
    }

   private:
    std::shared_ptr<StartGate> gate_;
  };

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable opened_;
  bool open_ = false;
};

template <class T>
class BackgroundResult {
 public:
  // Starts the work on a new thread.
  template <class Work>
  static BackgroundResult start(Work work) {
    return BackgroundResult(std::async(std::launch::async, std::move(work)).share(), nullptr);
  }
  // Starts the work on a new thread once the gate is open. Asking for the value opens the gate, so a value needed
  // early is never waited for in vain.
  template <class Work>
  static BackgroundResult after(std::shared_ptr<StartGate> gate, Work work) {
    auto result = std::async(std::launch::async, [gate, work = std::move(work)]() mutable {
                    gate->wait();
                    return work();
                  }).share();
    return BackgroundResult(std::move(result), std::move(gate));
  }
  // A result that is there already.
  static BackgroundResult ready(T value) {
    std::promise<T> promise;
    promise.set_value(std::move(value));
    return BackgroundResult(promise.get_future().share(), nullptr);
  }

  // Waits until the work is done; its value.
  const T& get() const {
    if (gate_) gate_->open();
    return result_.get();
  }

 private:
  BackgroundResult(std::shared_future<T> result, std::shared_ptr<StartGate> gate)
      : result_(std::move(result)), gate_(std::move(gate)) {}
  std::shared_future<T> result_;
  std::shared_ptr<StartGate> gate_;
};

}  // namespace vexo::common
