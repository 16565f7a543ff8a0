// The heartbeat configuration of a role binding: an interval and an optional daily window.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/orchestration/role_worker.hpp"
#include "entry_point.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  namespace rw = vexo::agent::orchestration::role_worker;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto schedule = rw::parse_heartbeat_config(bytes);
  if (schedule.window) (void)rw::in_window(*schedule.window, {});
  return 0;
}
