#pragma once
// What every organizer resource shares: reading the dates the agent writes ("2025-03-15 10:00", "tomorrow",
// "in 3 days") as local wall-clock times, making agent text safe inside PowerShell string literals, and turning
// one generated script's run into the call's result.
#include <date/date.h>

#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "platform/script_runner.hpp"
#include "tools/tool.hpp"

namespace date {
class time_zone;
}

namespace vexo::tools::organizer::shared {

// A local wall-clock date and time without a zone.
using LocalTime = date::local_seconds;

// The clock's current time as local wall-clock time in `zone` (UTC when null).
LocalTime local_now(const common::Clock& clock, const date::time_zone* zone);

// Reads "today", "tomorrow", "in N minutes|hours|days|weeks" (relative to `now`) or one of the patterns
// "%Y-%m-%d %H:%M", "%m/%d/%Y %H:%M", "%Y-%m-%d", "%m/%d/%Y" (a date alone is midnight). The error is the
// message the caller shows.
std::expected<LocalTime, std::string> parse_date(std::string_view text, LocalTime now);

// The time written with a strftime-style pattern ("%Y-%m-%d %H:%M:%S").
std::string format_time(LocalTime time, const char* pattern);

// Text made safe for the inside of a PowerShell double-quoted string: backtick doubled, every double quote
// (also “ ” „) and the dollar sign behind a backtick, line feed as `n. Carriage returns stay.
std::string escape_ps(std::string_view text);

// Text made safe for the inside of a PowerShell single-quoted string: every character PowerShell reads as a
// single quote (' ‘ ’ ‚ ‛) is doubled, nothing else changes.
std::string escape_ps_single(std::string_view text);

// The request that runs one script: "powershell" "-NoProfile" "-Command" script, without a console window.
platform::ScriptRequest powershell_request(std::string script);

// Runs the script: exit code 0 answers the trimmed output ("OK" when empty); any other code answers the
// trimmed output and error stream joined by a line feed as an error. A script holding a NUL character, or one
// that cannot start, answers "Failed to run PowerShell: " and the reason.
ToolResult run_powershell(const platform::ScriptRunner& runner, std::string script, std::stop_token stop);

}  // namespace vexo::tools::organizer::shared
