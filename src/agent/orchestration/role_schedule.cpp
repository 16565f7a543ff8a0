// The heartbeat configuration of a role binding: its interval, its daily window, and the emit source rule.
#include <limits>

#include "agent/orchestration/role_worker.hpp"
#include "common/text.hpp"

namespace vexo::agent::orchestration::role_worker {

namespace {

// Empty pieces are kept, so n separators give n + 1 pieces: "a||b" gives "a", "" and "b". Even an
// empty text gives one piece, which is why callers may read the first without a check. The pieces
// are views into the text and must not outlive it.
std::vector<std::string_view> schedule_split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

// The decimal digits as a number, or nothing beyond 64 bits.
std::optional<std::uint64_t> schedule_number(std::string_view digits) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char d : digits) {
    const auto digit = static_cast<std::uint64_t>(d - '0');
    // Tested before the multiplication, since unsigned arithmetic would wrap silently. An empty
    // text skips the loop and counts as 0.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// total += number * unit, or nothing when either step leaves 64 bits.
bool schedule_add(std::uint64_t& total, std::uint64_t number, std::uint64_t unit) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Dividing the maximum by the number tests the product without computing it; a zero number is
  // let through first to avoid dividing by zero.
  if (number != 0 && unit > kMax / number) return false;
  const std::uint64_t seconds = number * unit;
  if (seconds > kMax - total) return false;
  total += seconds;
  return true;
}

}  // namespace

std::expected<TimeOfDay, std::string> parse_time_of_day(std::string_view text) {
  // One digit is enough, so "9:5" reads as 09:05. The length limit also keeps the value far from
  // overflow.
  const auto two_digits = [](std::string_view part, int max) -> std::optional<int> {
    if (part.empty() || part.size() > 2) return std::nullopt;
    int value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    return value <= max ? std::optional<int>(value) : std::nullopt;
  };
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::unexpected("invalid time of day: " + std::string(text));
  const auto hour = two_digits(text.substr(0, colon), 23);
  const auto minute = two_digits(text.substr(colon + 1), 59);
  if (!hour || !minute) return std::unexpected("invalid time of day: " + std::string(text));
  // "09:30" becomes 9 * 3600 + 30 * 60 = 34200 seconds.
  return TimeOfDay{static_cast<std::uint32_t>(*hour * 3600 + *minute * 60), 0};
}

// Collects digits until another character closes them. For "1h30m" the "h" adds 1 * 3600 and the
// "m" adds 30 * 60, 5400 in total.
std::uint64_t parse_interval(std::string_view text) {
  std::uint64_t total = 0;
  std::string digits;
  // Adds the digits read so far in the unit; false once the total leaves 64 bits.
  const auto flush = [&](std::uint64_t unit) {
    const auto number = schedule_number(digits);
    digits.clear();
    return number && schedule_add(total, *number, unit);
  };
  for (std::size_t pos = 0; pos < text.size();) {
    // The loop has no step of its own and relies on this call to move pos. Bytes that do not
    // decode become a replacement character, which ends a number like any other non-digit.
    const char32_t c = common::text::next_code_point(text, pos).value_or(U'\uFFFD');
    if (c >= U'0' && c <= U'9') {
      digits.push_back(static_cast<char>(c));
      continue;
    }
    // Any other character ends the number; only s, m and h count it.
    const std::uint64_t unit = c == U's' ? 1 : c == U'm' ? 60 : c == U'h' ? 3600 : 0;
    if (!flush(unit)) return 0;
  }
  // Digits left at the end count as minutes, so "1h30" equals "1h30m". With none left this adds 0.
  if (!flush(60)) return 0;
  return total;
}

HeartbeatSchedule parse_heartbeat_config(std::string_view text) {
  const auto pieces = schedule_split(text, '|');
  HeartbeatSchedule schedule{parse_interval(common::text::trim(pieces[0])), std::nullopt};
  if (pieces.size() < 2) return schedule;
  const auto bounds = schedule_split(common::text::trim(pieces[1]), '-');
  if (bounds.size() != 2) return schedule;
  auto start = parse_time_of_day(common::text::trim(bounds[0]));
  auto end = parse_time_of_day(common::text::trim(bounds[1]));
  // One bad bound discards both, and the schedule then has no window at all.
  if (start && end) schedule.window = std::pair{*start, *end};
  return schedule;
}

bool in_window(const std::pair<TimeOfDay, TimeOfDay>& window, TimeOfDay now) {
  const auto& [start, end] = window;
  // Both bounds are exact moments: with an end of 17:00, 61200 seconds is inside and 61201 is not.
  // Equal bounds leave just that one moment.
  if (start <= end) return start <= now && now <= end;
  // For 22:00-06:00 the bounds are 79200 and 21600: 23:00 (82800) passes the first test, 05:00
  // (18000) the second, and noon (43200) neither.
  return now >= start || now <= end;
}

std::string emit_source(std::string_view name, std::string_view emit) {
  std::string slug = common::text::to_lower(name);
  // Each blank becomes its own dash, so two in a row give "--"; other characters and the emit
  // value stay as they are.
  for (char& c : slug) {
    if (c == ' ') c = '-';
  }
  return slug + "." + std::string(emit);
}

}  // namespace vexo::agent::orchestration::role_worker
