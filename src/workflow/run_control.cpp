/*
 * Orders a run's writes against its cancel by holding one mutex across both the state check and
 * the callback.
 */
#include "workflow/run_control.hpp"

namespace vexo::workflow {

bool RunControl::record(const std::function<void()>& write) {
  std::lock_guard lock(mutex_);
  if (ended_ || stop_.stop_requested()) return false;
  // The mutex is not recursive and is held here, so `write` must not call back into this object.
  write();
  return true;
}

bool RunControl::finish(const std::function<void()>& write) {
  std::lock_guard lock(mutex_);
  if (ended_ || stop_.stop_requested()) return false;
  write();
  ended_ = true;
  return true;
}

bool RunControl::cancel(const std::function<void()>& write) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  stop_.request_stop();
  write();
  return true;
}

}  // namespace vexo::workflow
