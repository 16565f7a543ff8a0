#include "common/zone.hpp"

#include <date/tz.h>

#include <cstdlib>
#include <string>

namespace vexo::common::zone {

const date::time_zone* find_zone(std::string_view name) {
  try {
    return date::locate_zone(std::string(name));
  } catch (const std::exception&) {
    return nullptr;
  }
}

const date::time_zone* machine_zone() {
  // glibc honours TZ while the date library reads only /etc/localtime: TZ comes first so both agree.
  if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
    std::string_view name(tz);
    if (name.front() == ':') name.remove_prefix(1);
    if (const auto* zone = find_zone(name)) return zone;
  }
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return find_zone("UTC");
  }
}

}  // namespace vexo::common::zone
