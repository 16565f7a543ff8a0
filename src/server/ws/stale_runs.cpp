/*
 * Expires overdue runs and logs each one, in a single sweep or on a timer. The registry does the
 * removal and returns the removed sessions with their ages, judged by the clock's steady time.
 */
#include "server/ws/stale_runs.hpp"

#include <string>
#include <utility>

#include "common/log.hpp"
#include "server/ws/frame.hpp"

namespace vexo::server::ws {

namespace {

// "601s", or with a fraction when the age is not whole seconds ("600.250s").
std::string stale_age_text(common::Clock::Duration age) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(age).count();
  std::string text = std::to_string(millis / 1000);
  if (const auto rest = millis % 1000; rest != 0) {
    std::string fraction = std::to_string(rest);
    // Pads to three digits: 600005 ms leaves rest 5, which becomes .005 and gives 600.005s.
    text += "." + std::string(3 - fraction.size(), '0') + fraction;
  }
  return text + "s";
}

}  // namespace

void sweep_stale_runs(chat_dispatch::ActiveRuns& runs, const common::Clock& clock) {
  for (const auto& [session_id, age] : runs.expire(clock.steady_now(), kStaleRunAge)) {
    VLOG_WARN(kWsTarget, "expiring stale active run", {{"session_id", session_id}, {"age", stale_age_text(age)}});
  }
}

std::unique_ptr<common::PeriodicTimer> expire_stale_runs(std::shared_ptr<chat_dispatch::ActiveRuns> runs,
                                                         common::Clock& clock, std::stop_token stop) {
  // The callback shares ownership of the registry but only refers to the clock, which must outlive
  // the timer.
  auto sweep = [runs = std::move(runs), &clock] { sweep_stale_runs(*runs, clock); };
  return std::make_unique<common::PeriodicTimer>(clock, common::Clock::Duration::zero(), kStaleRunSweepPeriod,
                                                 std::move(sweep), std::move(stop));
}

}  // namespace vexo::server::ws
