/*
 * Finds out whether Outlook can be scripted by running a tiny script on a detached thread and
 * waiting for the answer through a one-shot channel. Joining the thread instead would let a hung
 * child hold the caller past the bound. No answer in time, a failed run and any output but "true"
 * all count as false, and the first result is kept for the life of the object.
 */
#include "tools/organizer/outlook_probe.hpp"

#include <thread>

#include "common/oneshot.hpp"
#include "common/text.hpp"

namespace vexo::tools::organizer {

namespace {

using ProbeRun = std::expected<platform::ScriptOutcome, platform::ScriptError>;

}  // namespace

OutlookProbe::OutlookProbe(std::shared_ptr<const platform::ScriptRunner> runner, platform::Facilities facilities,
                           std::chrono::milliseconds bound)
    : runner_(std::move(runner)), facilities_(facilities), bound_(bound) {}

bool OutlookProbe::available() {
  std::call_once(once_, [this] { available_ = probe(); });
  return available_;
}

std::shared_ptr<OutlookProbe> OutlookProbe::process_wide() {
  static const auto probe =
      std::make_shared<OutlookProbe>(platform::system_script_runner(), platform::system_facilities());
  return probe;
}

bool OutlookProbe::probe() const {
  if (!facilities_.com || !runner_) return false;
  platform::ScriptRequest request;
  request.command = {"powershell", {"-NoProfile", "-Command", kOutlookProbeScript}};
  request.feature = "Outlook";
  auto [sender, receiver] = common::OneShot<ProbeRun>::make();
  // The child outlives a timed-out wait only until the stop kills it; the thread owns what it uses.
  auto stop = std::make_shared<std::stop_source>();
  std::thread([runner = runner_, request = std::move(request), stop, sender = std::move(sender)]() mutable {
    (void)sender.send(runner->run(request, stop->get_token()));
  }).detach();
  auto answer = receiver.receive({}, bound_);
  if (!answer) {
    stop->request_stop();
    return false;
  }
  // An answer in time can still hold a run error, which is separate from the wait failing above.
  if (!*answer) return false;
  const std::string out = common::text::to_utf8_lossy((*answer)->out);
  return common::text::trim(out) == "true";
}

}  // namespace vexo::tools::organizer
