#pragma once
// Schedule texts as the model writes them ("0 7 * * *", "0 0 7 * * * *", "daily at 7am", "every 2 hours")
// turned into the seven-field cron text the scheduler reads (second, minute, hour, day of month, month,
// day of week with Sunday 0, year). Pure rules: no clock, no locale, never an error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vexo::tools::role_tool {

// The schedule as a lower-case seven-field cron text. Five and six fields gain the missing seconds and
// year; plain words take the human rules (every N seconds/minutes/hours, daily, weekly, weekdays, at a
// time); a text that matches no rule runs daily at 09:00.
std::string schedule_to_cron(std::string_view text);

// The value of the first white-space separated word that is a whole unsigned 32-bit decimal number
// (an optional leading "+", then digits), or nothing.
std::optional<std::uint32_t> extract_number(std::string_view text);

// The (hour, minute) a text names, as plain decimal texts: "9:30pm", "7am", or a bare hour up to 23 after
// "at "; ("0", "0") when it names none. No range check for the first two forms ("25pm" gives hour 25).
std::pair<std::string, std::string> parse_time_of_day(std::string_view text);

}  // namespace vexo::tools::role_tool
