// The organizer's reading of model input: the input record, the dates it names, and the scripts built from both.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "entry_point.hpp"
#include "tools/organizer/input.hpp"
#include "tools/organizer/shared.hpp"
#include "tools/organizer/windows.hpp"

// The bytes are tried twice: directly as a date, then as a JSON document that must deserialize
// into the input record before the scripts are built from it.
extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  namespace organizer = vexo::tools::organizer;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A fixed clock keeps each input repeatable, since date parsing and three of the scripts take
  // now.
  const organizer::shared::LocalTime now{std::chrono::seconds(1'741'617'015)};
  (void)organizer::shared::parse_date(bytes, now);
  // Passing false makes malformed text yield a discarded value instead of an exception.
  const auto json = nlohmann::json::parse(bytes, nullptr, false);
  if (json.is_discarded()) return 0;
  const auto input = organizer::OrganizerInput::deserialize(json);
  if (!input) return 0;
  (void)organizer::windows::mail_script(*input);
  (void)organizer::windows::calendar_script(*input, now);
  (void)organizer::windows::contacts_script(*input);
  (void)organizer::windows::reminders_outlook_script(*input, now);
  (void)organizer::windows::reminders_scheduled_script(*input, now);
  return 0;
}
