// The event tool's relative times ("in 5 minutes") turned into one-shot cron expressions, which the scheduler's
// parser must then accept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/cron.hpp"
#include "entry_point.hpp"
#include "tools/event_tool/event_tool.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const date::local_seconds now{std::chrono::seconds(1'797'450'307)};
  const auto cron = vexo::tools::event_tool::relative_to_cron(bytes, now);
  if (cron && cron->ends_with(" 2026") && !vexo::common::cron::parse(*cron)) std::abort();
  return 0;
}
