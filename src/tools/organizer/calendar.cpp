// The calendar resource: the calendars of every store, events of a time window, new appointments.
#include <algorithm>

#include "tools/organizer/script_text.hpp"
#include "tools/organizer/windows.hpp"

namespace vexo::tools::organizer::windows {

namespace {

using shared::LocalTime;

// Fills in the default and keeps the window between 1 and 365 days: a missing value gives the
// fallback, 0 gives 1, and 1000 gives 365.
std::int64_t calendar_days(const std::optional<std::int64_t>& days, std::int64_t fallback) {
  return std::clamp<std::int64_t>(days.value_or(fallback), 1, 365);
}

// The events starting on the dates from `from` (at midnight) up to the date of `to`, or the empty text.
std::string calendar_window(LocalTime from, LocalTime to, std::string_view empty_text) {
  std::string script = outlook_script(true);
  script += "$cal = $ns.GetDefaultFolder(9)\n";
  script += "$items = $cal.Items\n";
  // Outlook expands a recurring appointment into its single occurrences only when the items are
  // sorted by Start and IncludeRecurrences is set before Restrict, so these lines must keep their
  // order.
  script += "$items.IncludeRecurrences = $true\n";
  script += "$items.Sort(\"[Start]\")\n";
  // Only the dates enter the filter, not the time of day. Called at 15:20 with a one-day window,
  // it runs from midnight today up to, but not including, midnight tomorrow, so this morning's
  // events are listed too.
  script += "$filter = \"[Start] >= '" + shared::format_time(from, "%m/%d/%Y") + "' AND [Start] < '" +
            shared::format_time(to, "%m/%d/%Y") + "'\"\n";
  script += "$out = \"\"\n";
  script += "foreach ($e in $items.Restrict($filter)) {\n";
  script +=
      "    $line = $e.Subject + \" | \" + $e.Start.ToString(\"yyyy-MM-dd HH:mm\") + \" - \" + "
      "$e.End.ToString(\"HH:mm\")\n";
  script += "    if ($e.Location) { $line += \" @ \" + $e.Location }\n";
  script += "    $out += $line + \"`n\"\n";
  script += "}\n";
  script += "if ($out -eq \"\") { $out = " + ps_quoted(empty_text) + " }\n";
  script += "Write-Output $out\n";
  return script;
}

// Checks the input before any script text is built. The title wins over the name as subject, and
// both dates are parsed relative to `now`.
Script calendar_create(const OrganizerInput& input, LocalTime now) {
  const std::string& subject = input.title.empty() ? input.name : input.title;
  if (subject.empty()) return std::unexpected("'name' or 'title' parameter required for create");
  if (input.date.empty()) return std::unexpected("'date' parameter required for create");
  auto start = shared::parse_date(input.date, now);
  if (!start) return std::unexpected(std::move(start.error()));
  // Without an end date the appointment lasts one hour: a start of 14:30 ends at 15:30.
  LocalTime end = *start + std::chrono::hours(1);
  if (!input.end_date.empty()) {
    auto parsed = shared::parse_date(input.end_date, now);
    // The prefix tells a bad end date from a bad start date, whose error is passed on unchanged.
    if (!parsed) return std::unexpected("Invalid end_date: " + parsed.error());
    end = *parsed;
  }
  std::string script = outlook_script(false);
  script += "$appt = $ol.CreateItem(1)\n";
  script += "$appt.Subject = " + ps_quoted(subject) + "\n";
  // PowerShell casts text to DateTime by the invariant culture, so this year-first form reads the
  // same whatever the user's regional settings are.
  script += "$appt.Start = [DateTime]\"" + shared::format_time(*start, "%Y-%m-%d %H:%M:%S") + "\"\n";
  script += "$appt.End = [DateTime]\"" + shared::format_time(end, "%Y-%m-%d %H:%M:%S") + "\"\n";
  if (!input.location.empty()) script += "$appt.Location = " + ps_quoted(input.location) + "\n";
  if (!input.notes.empty()) script += "$appt.Body = " + ps_quoted(input.notes) + "\n";
  script += "$appt.Save()\n";
  script += "Write-Output (\"Event created: \" + $appt.Subject)\n";
  return script;
}

}  // namespace

// Only builds the script; handle_calendar runs it. Because `now` is a parameter, the window
// depends on the arguments alone.
Script calendar_script(const OrganizerInput& input, LocalTime now) {
  const auto day = [](std::int64_t n) { return std::chrono::hours(24 * n); };
  if (input.action == "calendars") {
    std::string script = outlook_script(true);
    script += "$out = \"\"\n";
    script += "foreach ($store in $ns.Stores) {\n";
    script += "    foreach ($f in $store.GetRootFolder().Folders) {\n";
    // Keeps the folders whose default item type is 1, the type calendar_create passes to
    // CreateItem. The loops look at the folders directly under each store's root and do not
    // descend further.
    script += "        if ($f.DefaultItemType -eq 1) { $out += $store.DisplayName + \" / \" + $f.Name + \"`n\" }\n";
    script += "    }\n";
    script += "}\n";
    script += "if ($out -eq \"\") { $out = \"No calendars found\" }\n";
    script += "Write-Output $out\n";
    return script;
  }
  if (input.action == "today") return calendar_window(now, now + day(1), "No events today");
  if (input.action == "upcoming") {
    // The limited number is used for both the window and the empty text, so a request for 1000
    // days reports "the next 365 days".
    const auto days = calendar_days(input.days, 7);
    return calendar_window(now, now + day(days), "No upcoming events in the next " + std::to_string(days) + " days");
  }
  if (input.action == "list") {
    const auto days = calendar_days(input.days, 30);
    return calendar_window(now, now + day(days), "No events in the next " + std::to_string(days) + " days");
  }
  if (input.action == "create") return calendar_create(input, now);
  return std::unexpected("Unknown calendar action '" + input.action +
                         "'. Use: calendars, today, upcoming, create, list");
}

ToolResult handle_calendar(const Organizer& organizer, const OrganizerInput& input, std::stop_token stop) {
  auto script = calendar_script(input, organizer.now());
  // Bad input ends here, before any PowerShell process is started.
  if (!script) return ToolResult::error(std::move(script.error()));
  return shared::run_powershell(*organizer.runner, std::move(*script), std::move(stop));
}

}  // namespace vexo::tools::organizer::windows
