/*
 * Keeps restart bookkeeping for apps whose process has died and reports them to the UI at growing
 * intervals. A timer calls check(), which opens a record for each newly reaped app and then goes
 * through the apps without a process, applying the hourly limit and the back-off before it counts
 * and reports. An app that comes back keeps its record, unused, until its next death replaces it.
 */
#include "pakt/supervisor.hpp"

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "pakt/registry.hpp"

namespace vexo::pakt {
namespace {

constexpr const char* kSupervisorLogTarget = "vexo_pakt::supervisor";

}  // namespace

Supervisor::Supervisor(std::shared_ptr<AppRegistry> registry, UiEventSink events, common::Clock& clock)
    : registry_(std::move(registry)), events_(std::move(events)), clock_(clock) {}

std::unique_ptr<common::PeriodicTimer> Supervisor::run(std::shared_ptr<AppRegistry> registry, UiEventSink events,
                                                       common::Clock& clock, std::stop_token stop) {
  // The timer's callback holds this shared pointer, which keeps the supervisor alive for as long
  // as the callback exists.
  auto supervisor = std::make_shared<Supervisor>(std::move(registry), std::move(events), clock);
  return std::make_unique<common::PeriodicTimer>(
      clock, common::Clock::Duration::zero(), kInterval, [supervisor] { supervisor->check(); }, std::move(stop),
      common::MissedTicks::CatchUp);
}

void Supervisor::check() {
  // A process that has exited leaves its record without a process; its bookkeeping starts at this death.
  for (const auto& key : registry_->reap_exited()) {
    const auto now = clock_.steady_now();
    // Setting last_restart to the time of death makes the first report wait for the back-off too.
    // An existing record is overwritten, so count and back-off start afresh with each death.
    restarts_.insert_or_assign(key, RestartState{now, 0, now, kFirstBackoff});
  }
  for (const auto& app : registry_->summaries()) {
    if (app.has_process) continue;
    auto found = restarts_.find(app.key);
    // No record means that no death was seen, so an app that was simply never started is not
    // reported.
    if (found == restarts_.end()) continue;
    RestartState& state = found->second;
    const auto now = clock_.steady_now();
    // With passes every 15 s after a death at 0 s, reports fall at 15, 45, 90, 180 and 345 s while
    // the back-off grows through 20, 40, 80 and 160 to 300 s (320 capped). Later passes only log
    // this warning until more than 3600 s have passed since window_start.
    if (now - state.window_start <= kWindow && state.count >= kMaxRestarts) {
      VLOG_WARN(kSupervisorLogTarget, "restart limit exceeded (5/hour)", {{"app", app.key}});
      continue;
    }
    if (now - state.last_restart < state.backoff) continue;
    if (now - state.window_start > kWindow) {
      state.count = 0;
      state.window_start = now;
      state.backoff = kFirstBackoff;
    }
    state.count += 1;
    state.last_restart = now;
    state.backoff = std::min<common::Clock::Duration>(state.backoff * 2, kMaxBackoff);
    VLOG_INFO(kSupervisorLogTarget, "recorded restart",
              {{"app", app.key},
               {"count", state.count},
               {"backoff_secs",
                static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(state.backoff).count())}});
    if (events_) events_("tool_error", nlohmann::json{{"toolId", app.key}, {"error", "process died"}});
  }
}

std::optional<RestartState> Supervisor::restart_state(const std::string& key) const {
  auto found = restarts_.find(key);
  if (found == restarts_.end()) return std::nullopt;
  return found->second;
}

}  // namespace vexo::pakt
