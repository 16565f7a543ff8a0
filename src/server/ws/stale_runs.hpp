#pragma once
// The sweep of a /ws connection's run registry: a run still registered ten minutes after it was queued is
// taken for stuck, cancelled and forgotten, checked once a minute while the connection is open.
#include <chrono>
#include <memory>
#include <stop_token>

#include "common/clock.hpp"
#include "common/periodic_timer.hpp"
#include "server/chat/chat_dispatch.hpp"

namespace vexo::server::ws {

inline constexpr std::chrono::seconds kStaleRunAge{600};
inline constexpr std::chrono::seconds kStaleRunSweepPeriod{60};

// One sweep: cancels and removes every entry older than kStaleRunAge (exactly that age is kept), with WARN
// "expiring stale active run" {session_id, age} for each.
void sweep_stale_runs(chat_dispatch::ActiveRuns& runs, const common::Clock& clock);

// Starts the periodic sweep on the clock: first at once, then every kStaleRunSweepPeriod, until `stop` is
// requested or the returned timer is destroyed.
std::unique_ptr<common::PeriodicTimer> expire_stale_runs(std::shared_ptr<chat_dispatch::ActiveRuns> runs,
                                                         common::Clock& clock, std::stop_token stop);

}  // namespace vexo::server::ws
