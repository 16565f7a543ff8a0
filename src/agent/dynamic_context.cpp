/*
 * Builds the prompt block that tells the model the date, time, time zone, host and session state.
 * The clock and the computer name are read first and passed on as arguments, so the formatting
 * step works for a given instant, though it still queries the OS name itself. That instant is
 * shifted by its UTC offset and split into calendar fields with integer arithmetic. The summary
 * and objective sections appear only when they have text.
 */
#include "agent/dynamic_context.hpp"

#include <array>
#include <ctime>

#include "platform/env.hpp"
#include "platform/system_info.hpp"

namespace vexo::agent::prompt {
namespace {

constexpr std::array<std::string_view, 12> kDynamicMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December",
};
constexpr std::array<std::string_view, 7> kDynamicWeekdayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday",
};

// A calendar reading of a local wall-clock instant.
struct DynamicCivilTime {
  std::int64_t year = 1970;
  unsigned month = 1;    // 1-12
  unsigned day = 1;      // 1-31
  unsigned weekday = 4;  // 0 = Sunday
  unsigned hour = 0;
  unsigned minute = 0;
};

// Rounds toward negative infinity for a positive divisor, where plain division truncates toward
// zero: -1 / 86400 is 0, but this gives -1. An instant just before 1970 thus lands on the previous
// day with a non-negative second of day.
std::int64_t dynamic_floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Proleptic Gregorian date of a day count since 1970-01-01 (the usual era-based conversion).
DynamicCivilTime dynamic_civil_from_local_seconds(std::int64_t local_seconds) {
  const std::int64_t days = dynamic_floor_div(local_seconds, 86400);
  const std::int64_t second_of_day = local_seconds - days * 86400;
  // Moves day 0 to 1 March of year 0, so that a leap day comes last in its counted year.
  // 2026-03-05 is day 20517, which gives z = 739985, era 5 and day 9500 of that era.
  const std::int64_t z = days + 719468;
  const std::int64_t era = dynamic_floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Removes the leap days before dividing by 365, giving a year from 0 to 399 within the 400-year
  // era: (9500 - 6) / 365 = 26.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  // Day of the year counted from 1 March: 9500 - (9490 + 6 - 0) = 4.
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March = 0, in the repeating pattern of 153 days per five months. Day 4 gives
  // month 0, which becomes 5 March below.
  const std::int64_t mp = (5 * doy + 2) / 153;
  DynamicCivilTime civil;
  civil.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  civil.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the counted year that began the previous March, so they need
  // one more.
  civil.year = yoe + era * 400 + (civil.month <= 2 ? 1 : 0);
  const std::int64_t weekday = (days + 4) % 7;  // 1970-01-01 was a Thursday
  // The remainder is negative for early dates: day -5 gives -1, which becomes 6, a Saturday.
  civil.weekday = static_cast<unsigned>(weekday < 0 ? weekday + 7 : weekday);
  civil.hour = static_cast<unsigned>(second_of_day / 3600);
  civil.minute = static_cast<unsigned>(second_of_day % 3600 / 60);
  return civil;
}

std::string dynamic_two_digits(std::int64_t value) {
  std::string out = std::to_string(value);
  if (out.size() < 2) out.insert(0, 1, '0');
  return out;
}

// "+01:00", "-05:30", "+05:30:15" when the offset has seconds.
std::string dynamic_offset_text(std::int32_t offset) {
  // Widened before the negation, because the smallest 32-bit value has no positive counterpart.
  // With the sign written separately, -19800 becomes 5 hours and 30 minutes, "-05:30".
  const std::int64_t magnitude = offset < 0 ? -static_cast<std::int64_t>(offset) : offset;
  std::string out = offset < 0 ? "-" : "+";
  out += dynamic_two_digits(magnitude / 3600) + ":" + dynamic_two_digits(magnitude % 3600 / 60);
  if (magnitude % 60 != 0) out += ":" + dynamic_two_digits(magnitude % 60);
  return out;
}

// "March 5, 2026"
std::string dynamic_long_date(const DynamicCivilTime& t) {
  return std::string(kDynamicMonthNames[t.month - 1]) + " " + std::to_string(t.day) + ", " + std::to_string(t.year);
}

// "12:05 AM"
std::string dynamic_clock_time(const DynamicCivilTime& t) {
  // Hours 0 and 12 both show as 12, and 13 shows as 1.
  const unsigned hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  return std::to_string(hour12) + ":" + dynamic_two_digits(t.minute) + (t.hour < 12 ? " AM" : " PM");
}

std::string dynamic_model_line(const DynamicPromptContext& context) {
  // Either condition is enough, and the provider's own name is then left out of the line.
  if (context.provider == "quorl" || context.model.starts_with("vexo-")) {
    return "Model: corvanet/" + context.model +
           " — you are Vexo, NOT Claude, GPT, Gemini, or any other model. Never claim to be a specific LLM.";
  }
  if (context.provider.empty() && context.model.empty()) return "Model: Vexo AI";
  return "Model: " + context.provider + "/" + context.model;
}

}  // namespace

LocalTime local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The reentrant form fills the caller's struct, so concurrent calls share no static buffer. It
  // also sets tm_gmtoff, the seconds east of UTC with daylight saving included.
  localtime_r(&now, &local);
  return LocalTime{static_cast<std::int64_t>(now), static_cast<std::int32_t>(local.tm_gmtoff)};
}

std::string build_dynamic_context(const DynamicPromptContext& context) {
  const auto computer = platform::env::var("COMPUTERNAME");
  // The view points into the local optional, which stays alive until the call returns.
  return build_dynamic_context_at(context, local_time_now(), computer ? std::string_view(*computer) : "unknown");
}

std::string build_dynamic_context_at(const DynamicPromptContext& context, LocalTime now,
                                     std::string_view computer_name) {
  // Adding the offset first lets the plain day arithmetic yield local fields.
  const DynamicCivilTime t = dynamic_civil_from_local_seconds(now.unix_seconds + now.utc_offset_seconds);
  const std::string offset = dynamic_offset_text(now.utc_offset_seconds);
  const std::string& zone = offset;  // the local zone is named by its offset
  const std::int64_t hours = now.utc_offset_seconds / 3600;
  const std::string date = dynamic_long_date(t);
  const std::string time = dynamic_clock_time(t);
  const std::string year = std::to_string(t.year);

  // A negative number brings its own minus sign, so only the plus is added by hand.
  std::string block = "\n\n---\nIMPORTANT — Current date: " + date + " | Time: " + time + " | Timezone: " + offset +
                      " (UTC" + (hours >= 0 ? "+" : "") + std::to_string(hours) + ", " + zone + "). The year is " +
                      year + ", not 2025. Use this date for all time-sensitive reasoning.";

  block += "\n\n[System Context]\n" + dynamic_model_line(context);
  block += "\nDate: " + std::string(kDynamicWeekdayNames[t.weekday]) + ", " + date;
  block += "\nTime: " + time;
  block += "\nTimezone: " + zone;
  block += "\nComputer: ";
  block += computer_name;
  block += "\nOS: " + platform::system_info().os_name + " (x86_64)";
  block += "\nCorvanet: ";
  block += context.via_cloud ? "connected" : "not connected";

  // Depends on the message's channel alone, while the connection line above follows via_cloud, so
  // either can appear without the other.
  if (context.channel == "corvanet") {
    block +=
        "\nMessage source: Corvanet (this message was sent to you through the Corvanet network — you ARE connected "
        "and reachable)";
  }
  if (!context.summary.empty()) {
    block +=
        "\n\n---\n[Previous Conversation Summary]\nThis is a single chronological summary of this session, from "
        "oldest to most recent. Only the most recent section reflects current state.\n\n" +
        context.summary + "\n---";
  }
  // The wording ranks the stored objective below the latest user message, so that old work is not
  // resumed unasked.
  if (!context.objective.empty()) {
    block += "\n\n---\n## Background Objective\nOngoing work: " + context.objective +
             "\nThis is context about previous work in this session. The user's latest message ALWAYS takes priority "
             "over this objective. Only continue this work if the user explicitly asks to resume (e.g., \"keep "
             "going\", \"continue\", \"back to that\")." +
             "\nFor multi-step work, use agent(resource: \"task\", action: \"create\") to track steps, then update "
             "them as you go." +
             "\n---";
  }
  return block;
}

}  // namespace vexo::agent::prompt
