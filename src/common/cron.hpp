#pragma once
// Cron schedules in the seconds-first dialect (six or seven fields, or a macro; five fields read as "0 " + the
// text), matched against local clock times of a zone.
#include <bitset>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace vexo::common::cron {

// The one text every refused expression gets.
inline constexpr std::string_view kInvalidExpression = "Invalid cron expression.";

// A parsed schedule: the set of allowed values of each field.
struct Schedule {
  std::bitset<60> seconds;
  std::bitset<60> minutes;
  std::bitset<24> hours;
  std::bitset<32> days_of_month;  // 1-31
  std::bitset<13> months;         // 1-12
  std::bitset<7> days_of_week;    // 0 = Sunday
  std::bitset<130> years;         // 1970-2099
  bool day_of_month_restricted = false;
  bool day_of_week_restricted = false;
};

// Parses an expression; any refusal is kInvalidExpression.
std::expected<Schedule, std::string> parse(std::string_view expression);

// The first instant (Unix seconds) strictly after `after` whose local time in `zone` matches, or nothing when the
// schedule never matches again. A local time skipped by a clock change does not occur that day; a local time
// that occurs twice matches at its first occurrence only.
std::optional<std::int64_t> next_after(const Schedule& schedule, std::int64_t after, const date::time_zone* zone);

}  // namespace vexo::common::cron
