// ADVISOR.md files and the answers advisors give: front matter, persona, confidence and sections.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/orchestration/advisors/advisor.hpp"
#include "entry_point.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  namespace adv = vexo::agent::orchestration::advisors;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto advisor = adv::parse_advisor(bytes)) (void)advisor->render_prompt("task");
  (void)adv::AdvisorResponse::parse(bytes, "name", "role");
  return 0;
}
