#pragma once
// Watches the registry every 15 s for apps whose process has died: a dead app loses its process part, and
// its restarts are throttled (back-off doubling from 10 s to 300 s, at most 5 per hour) and reported to the
// UI as "tool_error" {"toolId", "error": "process died"}. It never starts a process itself.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "common/clock.hpp"
#include "common/periodic_timer.hpp"

namespace vexo::pakt {

class AppRegistry;

// Publishes a UI event (type, data); never fails.
using UiEventSink = std::function<void(const std::string& type, const nlohmann::json& data)>;

struct RestartState {
  common::Clock::TimePoint window_start;
  std::uint32_t count = 0;
  common::Clock::TimePoint last_restart;
  common::Clock::Duration backoff;
};

class Supervisor {
 public:
  static constexpr std::chrono::seconds kInterval{15};
  static constexpr std::chrono::seconds kWindow{3600};
  static constexpr std::uint32_t kMaxRestarts = 5;
  static constexpr std::chrono::seconds kFirstBackoff{10};
  static constexpr std::chrono::seconds kMaxBackoff{300};

  Supervisor(std::shared_ptr<AppRegistry> registry, UiEventSink events, common::Clock& clock);

  // Starts the periodic checks (the first at once; missed ticks run back to back) until the returned timer is
  // destroyed or stop is requested.
  static std::unique_ptr<common::PeriodicTimer> run(std::shared_ptr<AppRegistry> registry, UiEventSink events,
                                                    common::Clock& clock, std::stop_token stop = {});

  // One pass: reaps dead processes, then throttles and reports every app without a process.
  void check();

  // The bookkeeping of an app key, if any (for inspection).
  std::optional<RestartState> restart_state(const std::string& key) const;

 private:
  std::shared_ptr<AppRegistry> registry_;
  UiEventSink events_;
  common::Clock& clock_;
  std::map<std::string, RestartState> restarts_;  // touched only by check(), which runs on one thread
};

}  // namespace vexo::pakt
