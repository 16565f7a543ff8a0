/*
 * Parses cron expressions into a Schedule of bitsets and finds the next instant that matches one
 * in a time zone. parse trims the text, expands a macro, splits it into fields and reads each into
 * a vector<bool> whose index 0 is the field's minimum; cron_copy then moves these into the
 * Schedule. next_after walks local days from the starting instant, skipping whole years and months
 * that don't match, and asks cron_first_in_day for a time on each matching day. No state is kept
 * between calls.
 */
#include "common/cron.hpp"

#include <date/tz.h>

#include <array>
#include <cctype>
#include <chrono>
#include <vector>

namespace vexo::common::cron {

namespace {

constexpr int kFirstYear = 1970;
constexpr int kLastYear = 2099;

using Names = std::array<std::string_view, 13>;
// The empty first entry makes each index equal the month number.
constexpr Names kMonthNames = {"", "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
// The array has 13 slots, so the unused ones stay empty; cron_value skips empty names.
constexpr Names kDayNames = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

struct FieldRule {
  int min;
  int max;
  const Names* names;    // value names (index = value), or none
  bool allows_question;  // the two day fields
};

constexpr FieldRule kSecond{0, 59, nullptr, false};
constexpr FieldRule kMinute{0, 59, nullptr, false};
constexpr FieldRule kHour{0, 23, nullptr, false};
constexpr FieldRule kDayOfMonth{1, 31, nullptr, true};
constexpr FieldRule kMonth{1, 12, &kMonthNames, false};
// The range runs to 7 so that both 0 and 7 can mean Sunday; parse folds them into one bit.
constexpr FieldRule kDayOfWeek{0, 7, &kDayNames, true};
constexpr FieldRule kYear{kFirstYear, kLastYear, nullptr, false};

std::optional<int> cron_number(std::string_view text) {
  // Four digits are enough for a year and keep value at 9999 or less, so the arithmetic can't
  // overflow.
  if (text.empty() || text.size() > 4) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<int> cron_value(std::string_view text, const FieldRule& rule) {
  if (auto number = cron_number(text)) {
    if (*number < rule.min || *number > rule.max) return std::nullopt;
    return number;
  }
  if (rule.names == nullptr || text.size() != 3) return std::nullopt;
  std::string upper;
  for (const char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (std::size_t i = 0; i < rule.names->size(); ++i) {
    if (!(*rule.names)[i].empty() && (*rule.names)[i] == upper) return static_cast<int>(i);
  }
  return std::nullopt;
}

// One list element: "*", "a", "a-b", each optionally with "/n"; the values go to `out` (raw, 7 kept for Sunday).
bool cron_element(std::string_view element, const FieldRule& rule, std::vector<bool>& out) {
  int step = 1;
  bool stepped = false;
  if (const auto slash = element.find('/'); slash != std::string_view::npos) {
    const auto parsed = cron_number(element.substr(slash + 1));
    // A step of 0 would keep the loop below from ever advancing.
    if (!parsed || *parsed < 1) return false;
    step = *parsed;
    stepped = true;
    element = element.substr(0, slash);
  }
  int low = rule.min;
  int high = rule.max;
  if (element != "*") {
    const auto dash = element.find('-');
    const auto first = cron_value(element.substr(0, dash), rule);
    if (!first) return false;
    low = *first;
    if (dash != std::string_view::npos) {
      const auto last = cron_value(element.substr(dash + 1), rule);
      // Ranges don't wrap around: FRI-MON is 5-1 and is refused.
      if (!last || *last < low) return false;
      high = *last;
    } else if (!stepped) {
      // A lone value means just itself, but with a step it runs on to the maximum: in the minutes
      // field "5" gives 5, while "5/15" gives 5, 20, 35 and 50.
      high = low;
    }
  }
  for (int value = low; value <= high; value += step) out[static_cast<std::size_t>(value - rule.min)] = true;
  return true;
}

// A whole field: "?" (day fields), or a comma list of elements. `restricted` is false for "*" forms and "?".
std::optional<std::vector<bool>> cron_field(std::string_view text, const FieldRule& rule, bool& restricted) {
  std::vector<bool> values(static_cast<std::size_t>(rule.max - rule.min + 1), false);
  restricted = !(text.starts_with('*') || text == "?");
  if (text == "?") {
    if (!rule.allows_question) return std::nullopt;
    values.assign(values.size(), true);
    return values;
  }
  while (true) {
    const auto comma = text.find(',');
    // An empty element, as left by a trailing or doubled comma, fails in cron_value and refuses
    // the whole field.
    if (!cron_element(text.substr(0, comma), rule, values)) return std::nullopt;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return values;
}

// Sets bit index + offset for each marked value. Days and months start at 1 and use offset 1, so
// their bits equal their values; years use offset 0, so bit 0 is 1970.
template <std::size_t N>
void cron_copy(const std::vector<bool>& values, int offset, std::bitset<N>& out) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i]) out.set(i + static_cast<std::size_t>(offset));
  }
}

std::string_view cron_trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::string_view cron_macro(std::string_view text) {
  // Expansions have six fields, seconds first. An unknown macro gives an empty view, which parse
  // refuses.
  if (text == "@yearly") return "0 0 0 1 1 *";
  if (text == "@monthly") return "0 0 0 1 * *";
  if (text == "@weekly") return "0 0 0 * * 0";
  if (text == "@daily") return "0 0 0 * * *";
  if (text == "@hourly") return "0 0 * * * *";
  return {};
}

// The fields are views into text, so its characters must outlive them.
std::vector<std::string_view> cron_split(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  return fields;
}

bool cron_day_matches(const Schedule& schedule, const date::year_month_day& ymd, const date::weekday& weekday) {
  const bool by_month = schedule.days_of_month.test(static_cast<unsigned>(ymd.day()));
  const bool by_week = schedule.days_of_week.test(weekday.c_encoding());
  // With both day fields restricted, either may match: "0 0 0 13 * 5" fires on every 13th and on
  // every Friday. Otherwise both must match, which for "*" or "?" leaves the decision to the other
  // field.
  if (schedule.day_of_month_restricted && schedule.day_of_week_restricted) return by_month || by_week;
  return by_month && by_week;
}

// The first matching time of one local day at or after `from` (seconds into the day) that maps to an instant
// after `after`.
std::optional<std::int64_t> cron_first_in_day(const Schedule& schedule, date::local_days day, std::int64_t from,
                                              std::int64_t after, const date::time_zone& zone) {
  // Splits the start into clock parts: 37845 becomes 10:30:45. The minute applies only within the
  // first hour, and the second only within the first minute; later ones start from 0.
  const int from_hour = static_cast<int>(from / 3600);
  const int from_minute = static_cast<int>(from / 60 % 60);
  const int from_second = static_cast<int>(from % 60);
  for (int h = from_hour; h < 24; ++h) {
    if (!schedule.hours.test(static_cast<std::size_t>(h))) continue;
    const bool first_hour = h == from_hour;
    for (int m = first_hour ? from_minute : 0; m < 60; ++m) {
      if (!schedule.minutes.test(static_cast<std::size_t>(m))) continue;
      const bool first_minute = first_hour && m == from_minute;
      for (int s = first_minute ? from_second : 0; s < 60; ++s) {
        if (!schedule.seconds.test(static_cast<std::size_t>(s))) continue;
        const date::local_seconds local =
            day + std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(s);
        const auto info = zone.get_info(local);
        // Local times skipped when clocks go forward have no instant, so a run set for one of them
        // doesn't happen that day.
        if (info.result == date::local_info::nonexistent) continue;
        // Ambiguous times take the earlier offset: the first of the two occurrences.
        const std::int64_t instant = (local.time_since_epoch() - info.first.offset).count();
        // When clocks go back, a start in the second pass of the repeated hour yields candidates
        // whose first occurrence is already past. Passing over them keeps the result after `after`
        // and fires repeated times once.
        if (instant > after) return instant;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<Schedule, std::string> parse(std::string_view expression) {
  const auto refuse = [] { return std::unexpected(std::string(kInvalidExpression)); };
  std::string_view text = cron_trim(expression);
  if (text.starts_with('@')) {
    text = cron_macro(text);
    if (text.empty()) return refuse();
  }
  auto fields = cron_split(text);
  // The five-field form has no seconds, so it fires at second 0 of each matching minute.
  if (fields.size() == 5) fields.insert(fields.begin(), "0");
  if (fields.size() != 6 && fields.size() != 7) return refuse();

  Schedule schedule;
  // Scratch output for fields whose flag isn't needed; only the two day fields store theirs in the
  // schedule.
  bool restricted = false;
  const auto seconds = cron_field(fields[0], kSecond, restricted);
  const auto minutes = cron_field(fields[1], kMinute, restricted);
  const auto hours = cron_field(fields[2], kHour, restricted);
  const auto days = cron_field(fields[3], kDayOfMonth, schedule.day_of_month_restricted);
  const auto months = cron_field(fields[4], kMonth, restricted);
  const auto weekdays = cron_field(fields[5], kDayOfWeek, schedule.day_of_week_restricted);
  const auto years = fields.size() == 7 ? cron_field(fields[6], kYear, restricted) : cron_field("*", kYear, restricted);
  if (!seconds || !minutes || !hours || !days || !months || !weekdays || !years) return refuse();

  cron_copy(*seconds, 0, schedule.seconds);
  cron_copy(*minutes, 0, schedule.minutes);
  cron_copy(*hours, 0, schedule.hours);
  cron_copy(*days, 1, schedule.days_of_month);
  cron_copy(*months, 1, schedule.months);
  std::bitset<8> week;
  cron_copy(*weekdays, 0, week);
  for (std::size_t d = 0; d < 7; ++d) schedule.days_of_week[d] = week[d];
  if (week[7]) schedule.days_of_week.set(0);  // 7 is Sunday too
  cron_copy(*years, 0, schedule.years);
  return schedule;
}

std::optional<std::int64_t> next_after(const Schedule& schedule, std::int64_t after, const date::time_zone* zone) {
  if (zone == nullptr) return std::nullopt;
  // The search is strictly after `after`, at a resolution of one second, so it starts one second
  // later.
  const date::sys_seconds start{std::chrono::seconds(after + 1)};
  const date::local_seconds local_start = zone->to_local(start);
  const date::local_days first_day = date::floor<date::days>(local_start);
  const std::int64_t first_from = (local_start - first_day).count();

  // Every field is bounded, so walking the days up to the last representable year always ends.
  for (date::local_days day = first_day;;) {
    const date::year_month_day ymd{day};
    const int year = static_cast<int>(ymd.year());
    if (year > kLastYear) return std::nullopt;
    // The lower bound is tested first because an earlier year would give a negative index.
    if (year < kFirstYear || !schedule.years.test(static_cast<std::size_t>(year - kFirstYear))) {
      day = date::local_days{date::year{year + 1} / date::January / 1};
      continue;
    }
    if (!schedule.months.test(static_cast<unsigned>(ymd.month()))) {
      // Adding a month to a year_month carries into the year, so December leads to 1 January of
      // the next one.
      day = date::local_days{(ymd.year() / ymd.month() + date::months{1}) / 1};
      continue;
    }
    if (cron_day_matches(schedule, ymd, date::weekday{day})) {
      // Only the starting day begins partway through; any day reached by stepping or jumping is
      // searched from midnight.
      const std::int64_t from = day == first_day ? first_from : 0;
      if (auto found = cron_first_in_day(schedule, day, from, after, *zone)) return found;
    }
    // Also reached when a matching day has no usable time left. A date that never occurs, such as
    // 30 February, keeps the walk going until the year passes kLastYear and the result is empty.
    day += date::days{1};
  }
}

}  // namespace vexo::common::cron
