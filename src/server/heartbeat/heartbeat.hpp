#pragma once
// The heartbeat: once a minute it looks at the entities whose heartbeat is on (the main agent, roles, channels)
// and sends each one that is due, and inside its daily window, its heartbeat text as a chat on the "heartbeat"
// lane. When an entity last fired is kept in memory only.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/periodic_timer.hpp"
#include "common/zone.hpp"
#include "db/pool.hpp"
#include "server/chat/chat_dispatch.hpp"

namespace vexo::server::heartbeat {

// How a firing reaches the agent: chat dispatch in the server, a recorder in tests.
using Dispatch = std::function<void(chat_dispatch::DispatchRequest)>;

// True when the local time text "HH:MM" lies inside the window (both ends inclusive; start after end wraps
// past midnight). Texts are compared byte by byte, as stored.
bool inside_window(std::string_view now, std::string_view start, std::string_view end);

class Heartbeat {
 public:
  // Local times are taken from the clock's wall time in `zone`.
  Heartbeat(db::DbPool pool, Dispatch dispatch, common::Clock& clock, common::zone::ZoneRef zone);

  // One pass over the entities: fires every due one, in the order the store lists them. Fails (firing nothing)
  // with the store's error text when the settings, the entity rows or the main row cannot be read.
  std::expected<void, std::string> tick();

 private:
  db::DbPool pool_;
  Dispatch dispatch_;
  common::Clock& clock_;
  common::zone::ZoneRef zone_;
  std::mutex mutex_;  // held for a whole tick
  std::map<std::string, common::Clock::TimePoint> last_fired_;
};

// The running heartbeat: 15 s after start, then every 60 s (missed ticks run back to back); a failed tick logs
// WARN "heartbeat tick error: <text>". Stops when destroyed.
class HeartbeatLoop {
 public:
  HeartbeatLoop(std::shared_ptr<Heartbeat> heartbeat, common::Clock& clock);

 private:
  std::shared_ptr<Heartbeat> heartbeat_;
  common::PeriodicTimer timer_;
};

// Starts the heartbeat of the server: firings go through chat dispatch on the "heartbeat" lane.
std::unique_ptr<HeartbeatLoop> start(std::shared_ptr<const AppState> state, common::zone::ZoneRef zone);

}  // namespace vexo::server::heartbeat
