#pragma once
// BackgroundResult<T>: a value worked out on a thread of its own from the moment it is started, so that slow
// start-up steps (program detection, probes) do not hold up whatever comes after them; whoever needs the value
// waits for it with get(). Copies share the one result.
#include <future>
#include <utility>

namespace vexo::common {

template <class T>
class BackgroundResult {
 public:
  // Starts the work on a new thread.
  template <class Work>
  static BackgroundResult start(Work work) {
    return BackgroundResult(std::async(std::launch::async, std::move(work)).share());
  }
  // A result that is there already.
  static BackgroundResult ready(T value) {
    std::promise<T> promise;
    promise.set_value(std::move(value));
    return BackgroundResult(promise.get_future().share());
  }

  // Waits until the work is done; its value.
  const T& get() const { return result_.get(); }

 private:
  explicit BackgroundResult(std::shared_future<T> result) : result_(std::move(result)) {}
  std::shared_future<T> result_;
};

}  // namespace vexo::common
