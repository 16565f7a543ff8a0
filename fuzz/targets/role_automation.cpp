// What the model writes into the "role" tool's automations: schedule texts (turned into cron, which the
// scheduler must then read or refuse) and automation objects (turned into bindings).
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/cron.hpp"
#include "entry_point.hpp"
#include "tools/role/automations.hpp"
#include "tools/role/schedule_cron.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vexo::common::cron::parse(vexo::tools::role_tool::schedule_to_cron(text));
  (void)vexo::tools::role_tool::extract_number(text);
  (void)vexo::tools::role_tool::parse_time_of_day(text);
  const auto items = nlohmann::json::parse(text, nullptr, false);
  if (!items.is_discarded()) (void)vexo::tools::role_tool::build_automation(items);
  return 0;
}
