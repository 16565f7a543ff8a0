#pragma once
// The server's cloud gateway connection after start-up: one connection attempt at once, then a supervisor
// that checks the link every 30 s and reconnects while it is down, waiting twice as long after every failed
// attempt (at most 600 s) and going back to 30 s once the link is up.
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "common/clock.hpp"
#include "server/app_state.hpp"

namespace vexo::server::codes {

struct GatewaySchedule {
  common::Clock::Duration first_wait = std::chrono::seconds(60);
  common::Clock::Duration base_delay = std::chrono::seconds(30);
  common::Clock::Duration max_delay = std::chrono::seconds(600);
};

// The supervisor's loop: after first_wait, every delay asks `is_connected`; when down it calls `reconnect`
// (true on success). Runs until stop is requested.
void supervise_gateway(common::Clock& clock, const GatewaySchedule& schedule, const std::function<bool()>& is_connected,
                       const std::function<bool()>& reconnect, std::stop_token stop);

// One connection attempt: INFO "corvanet: connected to gateway" or "corvanet: auto-connect skipped: <error>".
void connect_gateway(const AppState& state);

// The start-up attempt and the supervisor, each on its own thread; destroying the object stops both.
class GatewayTasks {
 public:
  GatewayTasks(std::shared_ptr<const AppState> state, common::Clock& clock = common::SystemClock::instance(),
               GatewaySchedule schedule = {});

 private:
  std::jthread connect_;
  std::jthread supervisor_;
};

// The background service of the server: the gateway tasks when the cloud section is enabled, else nothing.
std::shared_ptr<void> start_gateway_tasks(std::shared_ptr<const AppState> state);

}  // namespace vexo::server::codes
