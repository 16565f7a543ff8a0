/*
 * Turns agent input into values and literals that scripts can hold, then runs the finished script.
 * Dates go through parse_date, which tries fixed words, then a relative offset, then four
 * whole-text patterns, all in wall-clock time without a zone. The escape functions each fit one
 * kind of PowerShell quoting and cannot be swapped. run_powershell is the last step for a script
 * and maps exit code and streams to the tool's answer.
 */
#include "tools/organizer/shared.hpp"

#include <date/tz.h>

#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <vector>

#include "common/text.hpp"

namespace vexo::tools::organizer::shared {

namespace {

// Past this a relative date leaves the years that scripts and dates can be written in.
constexpr std::int64_t kMaxOffsetSeconds = std::int64_t{400} * 366 * 86400;

// Splits on runs of blanks, tabs and line breaks, so "3   days" gives two words and blank text
// gives none. The words are views into the caller's text and must not outlive it.
std::vector<std::string_view> date_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r')) {
      ++pos;
    }
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t' && text[pos] != '\n' && text[pos] != '\r') {
      ++pos;
    }
    if (pos > start) words.push_back(text.substr(start, pos - start));
  }
  return words;
}

std::optional<std::int64_t> date_integer(std::string_view word) {
  // from_chars accepts a minus but no plus, so a leading plus is dropped first.
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  // The whole word must be a number: "3x" stops before its end and is refused, as is a value too
  // large for 64 bits.
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// Seconds per unit of a relative date's second word; nothing when it is no unit.
std::optional<std::int64_t> date_unit_seconds(std::string_view unit) {
  // One and two letter units are refused, so "m" is never read as minutes. Longer ones are matched
  // by their start, which covers singular and plural.
  if (unit.size() <= 2) return std::nullopt;
  if (unit.starts_with("min")) return 60;
  if (unit.size() == 3) return unit == "day" ? std::optional<std::int64_t>(86400) : std::nullopt;
  if (unit.starts_with("hour")) return 3600;
  if (unit.starts_with("day")) return 86400;
  if (unit.starts_with("week")) return 7 * 86400;
  return std::nullopt;
}

std::expected<LocalTime, std::string> date_relative(std::string_view trimmed, std::string_view lower, LocalTime now) {
  const std::string failure = "Could not parse relative date: '" + std::string(trimmed) + "'";
  // Drops the "in " that parse_date has already checked for. "in 3 days" leaves "3" and "days",
  // giving 3 * 86400 = 259200 seconds; words after the second are ignored.
  const auto words = date_words(lower.substr(3));
  if (words.size() < 2) return std::unexpected(failure);
  const auto count = date_integer(words[0]);
  const auto unit = date_unit_seconds(words[1]);
  if (!count || !unit) return std::unexpected(failure);
  // Dividing the limit instead of multiplying the count keeps the test itself from overflowing.
  // For days the limit is 146400 either way; a negative count within it goes back in time.
  if (*count > kMaxOffsetSeconds / *unit || *count < -kMaxOffsetSeconds / *unit) return std::unexpected(failure);
  return now + std::chrono::seconds(*count * *unit);
}

// Reads 1 to max_digits decimal digits at pos.
std::optional<int> date_field(std::string_view text, std::size_t& pos, std::size_t max_digits) {
  std::size_t digits = 0;
  int value = 0;
  // Takes digits greedily up to the maximum, so "3" and "03" both read as month 3. The callers'
  // limit of 4 or 2 digits also keeps the int from overflowing.
  while (pos < text.size() && digits < max_digits && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

bool date_literal(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// One pattern of fields: Y (year), m, d, H, M, and literal characters; the whole text must match.
std::optional<LocalTime> date_pattern(std::string_view text, std::string_view pattern) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  std::size_t pos = 0;
  for (const char c : pattern) {
    std::optional<int> field;
    switch (c) {
      case 'Y':
        field = date_field(text, pos, 4);
        if (field) year = *field;
        break;
      case 'm':
        field = date_field(text, pos, 2);
        if (field) month = *field;
        break;
      case 'd':
        field = date_field(text, pos, 2);
        if (field) day = *field;
        break;
      case 'H':
        field = date_field(text, pos, 2);
        if (field) hour = *field;
        break;
      case 'M':
        field = date_field(text, pos, 2);
        if (field) minute = *field;
        break;
      default:
        if (!date_literal(text, pos, c)) return std::nullopt;
        // A literal has already been checked and moved past, so it skips the test below, which
        // would see an unset field and refuse the text.
        continue;
    }
    if (!field) return std::nullopt;
  }
  // Leftover text refuses the match, which keeps "Y-m-d" from accepting "2025-03-15 10:00" and
  // dropping its time.
  if (pos != text.size() || hour > 23 || minute > 59) return std::nullopt;
  const date::year_month_day ymd{date::year(year), date::month(static_cast<unsigned>(month)),
                                 date::day(static_cast<unsigned>(day))};
  // Refuses days the calendar lacks, such as 2025-02-30 or month 0, which the digit reader lets
  // through.
  if (!ymd.ok()) return std::nullopt;
  return LocalTime(date::local_days(ymd)) + std::chrono::hours(hour) + std::chrono::minutes(minute);
}

}  // namespace

LocalTime local_now(const common::Clock& clock, const date::time_zone* zone) {
  const date::sys_seconds instant{std::chrono::seconds(clock.now_unix_seconds())};
  // Without a zone the UTC seconds are relabelled as local time, unchanged.
  if (zone == nullptr) return LocalTime(instant.time_since_epoch());
  return zone->to_local(instant);
}

std::expected<LocalTime, std::string> parse_date(std::string_view text, LocalTime now) {
  const std::string_view trimmed = common::text::trim(text);
  const std::string lower = common::text::to_lower(trimmed);
  if (lower == "today") return now;
  // LocalTime has no zone, so 24 hours later is the same time of day tomorrow, even across a clock
  // change.
  if (lower == "tomorrow") return now + std::chrono::hours(24);
  if (lower.size() >= 3 && lower.starts_with("in ")) return date_relative(trimmed, lower, now);
  for (const std::string_view pattern : {"Y-m-d H:M", "m/d/Y H:M", "Y-m-d", "m/d/Y"}) {
    // Each pattern must match the whole text, so at most one of them can fit and their order does
    // not decide the result.
    if (auto parsed = date_pattern(trimmed, pattern)) return *parsed;
  }
  return std::unexpected("Could not parse date: '" + std::string(trimmed) +
                         "'. Use YYYY-MM-DD HH:MM, MM/DD/YYYY, 'tomorrow', or 'in N days'");
}

std::string format_time(LocalTime time, const char* pattern) { return date::format(pattern, time); }

std::string escape_ps(std::string_view text) {
  std::string out(text);
  // Backticks go first. Done last, this step would double the ones added below: $5 would become
  // ``$5, where the dollar sign is live again.
  common::text::replace_all(out, "`", "``");
  for (const std::string_view quote : {"\"", "\u201C", "\u201D", "\u201E"}) {
    common::text::replace_all(out, quote, "`" + std::string(quote));
  }
  common::text::replace_all(out, "$", "`$");
  common::text::replace_all(out, "\n", "`n");
  return out;
}

std::string escape_ps_single(std::string_view text) {
  std::string out(text);
  for (const std::string_view mark : {"'", "\u2018", "\u2019", "\u201A", "\u201B"}) {
    // Each mark is doubled with itself, and each pass looks for a different character, so no pass
    // touches what an earlier one added.
    common::text::replace_all(out, mark, std::string(mark) + std::string(mark));
  }
  return out;
}

platform::ScriptRequest powershell_request(std::string script) {
  platform::ScriptRequest request;
  request.command = {"powershell", {"-NoProfile", "-Command", std::move(script)}};
  request.hide_console = true;
  return request;
}

ToolResult run_powershell(const platform::ScriptRunner& runner, std::string script, std::stop_token stop) {
  // A NUL would end the argument early: the script that ran would not be the one built.
  if (script.find('\0') != std::string::npos) {
    return ToolResult::error("Failed to run PowerShell: script contains a NUL character");
  }
  const auto run = runner.run(powershell_request(std::move(script)), std::move(stop));
  if (!run) {
    // A missing PowerShell is reported in the runner's own words, without the prefix the other
    // failures get.
    if (run.error().kind == platform::ScriptError::Kind::NotAvailable) return ToolResult::error(run.error().text);
    return ToolResult::error("Failed to run PowerShell: " + run.error().text);
  }
  // The trimmed texts below are views, so the converted strings need names to stay alive until the
  // result is built.
  const std::string out_text = common::text::to_utf8_lossy(run->out);
  const std::string err_text = common::text::to_utf8_lossy(run->err);
  const std::string_view out = common::text::trim(out_text);
  const std::string_view err = common::text::trim(err_text);
  // On success the error stream is ignored, so warnings do not turn a finished action into a
  // failure.
  if (run->exit_code == 0) return ToolResult::ok(out.empty() ? std::string("OK") : std::string(out));
  std::string content(out);
  if (!out.empty() && !err.empty()) content += "\n";
  content += err;
  return ToolResult::error(std::move(content));
}

}  // namespace vexo::tools::organizer::shared
