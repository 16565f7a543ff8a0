/*
 * Connects to the gateway at start and keeps the connection up afterwards. One task makes a single
 * attempt, while the supervisor waits, checks and reconnects with growing pauses. Both go through
 * activate_cloud, so credentials stored later are picked up by the next try.
 */
#include "server/codes/gateway_tasks.hpp"

#include <algorithm>

#include "comm/comm_manager.hpp"
#include "common/log.hpp"
#include "server/codes/activate_cloud.hpp"

namespace vexo::server::codes {

namespace {

constexpr std::string_view kGatewayTarget = "vexo_server";

}  // namespace

void supervise_gateway(common::Clock& clock, const GatewaySchedule& schedule, const std::function<bool()>& is_connected,
                       const std::function<bool()>& reconnect, std::stop_token stop) {
  // A sleep that returns false ends the supervision, here and in the loop.
  if (!clock.sleep_for(schedule.first_wait, stop)) return;
  common::Clock::Duration delay = schedule.base_delay;
  while (clock.sleep_for(delay, stop)) {
    // reconnect runs only when the connection is down.
    if (is_connected() || reconnect()) {
      delay = schedule.base_delay;
    } else {
      // With a base of 5 and a maximum of 60, failures wait 10, 20, 40, 60, 60; one success
      // returns to 5.
      delay = std::min(delay * 2, schedule.max_delay);
    }
  }
}

void connect_gateway(const AppState& state) {
  if (auto connected = activate_cloud(state); !connected) {
    VLOG_INFO(kGatewayTarget, "corvanet: auto-connect skipped: " + connected.error().message());
    return;
  }
  VLOG_INFO(kGatewayTarget, "corvanet: connected to gateway");
}

// Both tasks share ownership of the state, but the clock is held by reference and must outlive the
// supervisor.
GatewayTasks::GatewayTasks(std::shared_ptr<const AppState> state, common::Clock& clock, GatewaySchedule schedule)
    : connect_([state] { connect_gateway(*state); }), supervisor_([state, &clock, schedule](std::stop_token stop) {
        const auto is_connected = [&state] { return state->comms && state->comms->is_connected(); };
        const auto reconnect = [&state] {
          if (!activate_cloud(*state)) return false;
          VLOG_INFO(kGatewayTarget, "corvanet: reconnected to gateway");
          return true;
        };
        supervise_gateway(clock, schedule, is_connected, reconnect, stop);
      }) {}

std::shared_ptr<void> start_gateway_tasks(std::shared_ptr<const AppState> state) {
  if (!state || !state->config.corvanet.is_enabled()) return nullptr;
  return std::make_shared<GatewayTasks>(std::move(state));
}

}  // namespace vexo::server::codes
