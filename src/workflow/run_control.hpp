#pragma once
// RunControl: the cancellation handle of one workflow run, shared by the run and whoever may cancel it.
// Besides the stop token it orders the run's writes against the cancel: once a cancel has been recorded
// the run writes and announces nothing more, and once the run has recorded its end a cancel finds
// nothing left to stop.
#include <functional>
#include <mutex>
#include <stop_token>

namespace vexo::workflow {

class RunControl {
 public:
  // Reaches the provider stream and the running tool call of the run.
  std::stop_token token() const { return stop_.get_token(); }
  bool cancelled() const { return stop_.stop_requested(); }

  // Runs `write` unless the run was cancelled or has ended; false when it did not run.
  bool record(const std::function<void()>& write);
  // Like record, and marks the run ended when it ran.
  bool finish(const std::function<void()>& write);
  // Stops the run and runs `write` (the cancel's own record), unless the run has ended; false then.
  bool cancel(const std::function<void()>& write);

 private:
  std::mutex mutex_;
  std::stop_source stop_;
  bool ended_ = false;
};

}  // namespace vexo::workflow
