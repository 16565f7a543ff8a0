// Cron schedules as stored with a task; every parsed schedule is also searched for its next occurrence.
#include "common/cron.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/zone.hpp"
#include "entry_point.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  const auto schedule = vexo::common::cron::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (schedule) {
    static const auto* zone = vexo::common::zone::find_zone("Europe/Berlin");
    (void)vexo::common::cron::next_after(*schedule, 1'700'000'000, zone);
  }
  return 0;
}
