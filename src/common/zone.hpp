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

}  // namespace vexo::common::zone
