#pragma once
// The machine's time zone, found the way the C library finds it, for everything that matches local clock times
// (cron schedules, heartbeat windows, the agent's one-shot tasks).
#include <string_view>

namespace date {
class time_zone;
}

namespace vexo::common::zone {

// TZ when it is set and names a known zone (a leading ':' ignored), else the zone of /etc/localtime, else UTC.
const date::time_zone* machine_zone();

// The named zone of the system's zone database, or nullptr when it is unknown.
const date::time_zone* find_zone(std::string_view name);

// A zone given now, or the machine's zone looked up each time it is asked for. The first look-up reads the
// system's zone database, which takes milliseconds: the services that start with the server leave it to their
// first tick instead of making the server's start wait for it.
class ZoneRef {
 public:
  ZoneRef(const date::time_zone* zone) : zone_(zone) {}  // implicit: wherever a zone is taken, a zone will do
  static ZoneRef machine() { return ZoneRef(); }

  const date::time_zone* get() const { return machine_ ? machine_zone() : zone_; }

 private:
  ZoneRef() : machine_(true) {}

  const date::time_zone* zone_ = nullptr;
  bool machine_ = false;
};

}  // namespace vexo::common::zone
