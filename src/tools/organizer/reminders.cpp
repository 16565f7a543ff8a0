// The reminders resource: Outlook tasks, or one-shot Task Scheduler tasks in "\Vexo\" while Outlook is missing.
#include "tools/organizer/script_text.hpp"
#include "tools/organizer/windows.hpp"

namespace vexo::tools::organizer::windows {

namespace {

using shared::LocalTime;

constexpr std::string_view kUnknownAction = "'. Use: lists, list, create, complete, delete";

// The title wins when both are given; the name is used only when the title is empty. The result
// refers into the input, so it must not outlive it.
const std::string& reminder_name(const OrganizerInput& input) { return input.title.empty() ? input.name : input.title; }

std::string reminder_unknown(const OrganizerInput& input) {
  return "Unknown reminders action '" + input.action + std::string(kUnknownAction);
}

// Maps a numeric priority to Outlook's importance: 1 to 3 is high (2), 4 to 6 is normal (1), and
// everything else, 0 and negatives included, is low (0). Priority 5 gives 1, which the list action
// later shows as [NORMAL].
int reminder_importance(std::int32_t priority) {
  if (priority >= 1 && priority <= 3) return 2;
  if (priority >= 4 && priority <= 6) return 1;
  return 0;
}

// Shared start of the scripts that look through existing tasks; 13 is Outlook's default tasks
// folder.
std::string reminder_tasks() {
  std::string script = outlook_script(true);
  script += "$tasks = $ns.GetDefaultFolder(13)\n";
  return script;
}

Script reminder_outlook_list(const OrganizerInput& input) {
  std::string filter = "$_.Complete -eq $false";
  // The pattern stands in a single-quoted literal, where a backtick escapes nothing, so it needs
  // the single-quote escape and not ps_quoted. The match is on part of the category text: "Work"
  // also finds a task filed under "Homework".
  if (!input.list.empty()) filter += " -and $_.Categories -like '*" + shared::escape_ps_single(input.list) + "*'";
  std::string script = reminder_tasks();
  script += "$out = \"\"\n";
  script += "foreach ($t in ($tasks.Items | Where-Object { " + filter + " })) {\n";
  script += "    $tag = \"\"\n";
  script += "    if ($t.Importance -eq 2) { $tag = \"[HIGH]\" }\n";
  script += "    elseif ($t.Importance -eq 1) { $tag = \"[NORMAL]\" }\n";
  script += "    elseif ($t.Importance -eq 0) { $tag = \"[LOW]\" }\n";
  script += "    $line = $t.Subject + \" \" + $tag\n";
  // Outlook stores "no due date" as a day in the year 4501, so such tasks are listed without a
  // date.
  script += "    if ($t.DueDate.Year -lt 4501) { $line += \" | Due: \" + $t.DueDate.ToString(\"yyyy-MM-dd\") }\n";
  script += "    $out += $line + \"`n\"\n";
  script += "}\n";
  script += "if ($out -eq \"\") { $out = \"No tasks\" }\n";
  script += "Write-Output $out\n";
  return script;
}

// Outlook has no task lists of its own here, so categories stand in for them. The script counts
// tasks per category in a hash table, completed ones included, and prints the keys in no fixed
// order.
std::string reminder_outlook_lists() {
  std::string script = reminder_tasks();
  script += "$counts = @{}\n";
  script += "foreach ($t in $tasks.Items) {\n";
  script += "    if ($t.Categories) {\n";
  // Categories is one comma-separated string. "Home, Work" counts once for each, after the blanks
  // are trimmed and empty parts skipped.
  script += "        foreach ($part in $t.Categories.Split(\",\")) {\n";
  script += "            $category = $part.Trim()\n";
  script +=
      "            if ($category) { if ($counts.ContainsKey($category)) { $counts[$category]++ } "
      "else { $counts[$category] = 1 } }\n";
  script += "        }\n";
  script += "    }\n";
  script += "}\n";
  script += "$out = \"\"\n";
  script += "foreach ($key in $counts.Keys) { $out += $key + \" (\" + $counts[$key] + \" tasks)`n\" }\n";
  script += "if ($out -eq \"\") { $out = \"No task categories\" }\n";
  script += "Write-Output $out\n";
  return script;
}

Script reminder_outlook_create(const OrganizerInput& input, LocalTime now) {
  const std::string& name = reminder_name(input);
  if (name.empty()) return std::unexpected("'name' parameter required for create");
  std::string due;
  // The date is parsed here, not in PowerShell, so a bad one is reported before any task is
  // created. Only the day survives: "tomorrow" asked on 2025-03-14 at 15:20 gives 2025-03-15.
  if (!input.due_date.empty()) {
    auto parsed = shared::parse_date(input.due_date, now);
    if (!parsed) return std::unexpected("Invalid due_date: " + parsed.error());
    due = shared::format_time(*parsed, "%Y-%m-%d");
  }
  std::string script = outlook_script(false);
  script += "$task = $ol.CreateItem(3)\n";
  script += "$task.Subject = " + ps_quoted(name) + "\n";
  if (!input.notes.empty()) script += "$task.Body = " + ps_quoted(input.notes) + "\n";
  if (!input.list.empty()) script += "$task.Categories = " + ps_quoted(input.list) + "\n";
  // Without a due date no reminder is set. With one, it fires at 09:00 on that day, whatever time
  // the input named.
  if (!due.empty()) {
    script += "$task.DueDate = \"" + due + "\"\n";
    script += "$task.ReminderSet = $true\n";
    script += "$task.ReminderTime = \"" + due + " 09:00:00\"\n";
  }
  // An absent priority leaves Outlook's own default, while a given 0 sets low importance.
  if (input.priority) script += "$task.Importance = " + std::to_string(reminder_importance(*input.priority)) + "\n";
  script += "$task.Save()\n";
  script += "Write-Output (\"Task created: \" + $task.Subject)\n";
  return script;
}

// Completes the first open task whose subject contains the name, or deletes the first one, open or not.
Script reminder_outlook_find(const OrganizerInput& input, bool complete) {
  const std::string& name = reminder_name(input);
  if (name.empty()) return std::unexpected("'name' parameter required for " + input.action);
  // The asterisks stand inside the quotes to make a contains match; the name between them is
  // escaped so that a $ or a quote in it stays text.
  const std::string pattern = "\"*" + shared::escape_ps(name) + "*\"";
  std::string script = reminder_tasks();
  // Stays null until a task matches, which is how the last line of the script tells success from
  // no match.
  script += "$done = $null\n";
  script += "foreach ($t in $tasks.Items) {\n";
  if (complete) {
    script += "    if ($t.Subject -like " + pattern + " -and -not $t.Complete) {\n";
    script += "        $t.Complete = $true\n";
    script += "        $t.Save()\n";
    script += "        $done = $t.Subject\n";
  } else {
    script += "    if ($t.Subject -like " + pattern + ") {\n";
    // The subject is read before Delete(), since the item can no longer be relied on afterwards.
    script += "        $done = $t.Subject\n";
    script += "        $t.Delete()\n";
  }
  // Stops at the first hit, so one call changes at most one task, and the loop does not go on over
  // a collection that has just lost an item.
  script += "        break\n";
  script += "    }\n";
  script += "}\n";
  script += "if ($null -ne $done) { Write-Output (\"" + std::string(complete ? "Completed: " : "Deleted: ") +
            "\" + $done) } else { Write-Output \"No matching task found\" }\n";
  return script;
}

// A reminder's name becomes a Task Scheduler path and an argument of msg.exe: path separators, wildcards,
// quotes and control characters have no place in it.
bool reminder_name_allowed(std::string_view name) {
  for (const char c : name) {
    // Plain char may be signed, and then the bytes of UTF-8 letters would be negative and fail the
    // control character test. Through unsigned char, a name such as "Café" is allowed.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) return false;
  }
  return true;
}

// Limits listing to the folder that create registers in. When that folder holds nothing the script
// prints nothing, and run_powershell answers "OK".
constexpr std::string_view kScheduledTasks = "Get-ScheduledTask | Where-Object { $_.TaskPath -eq '\\Vexo\\' }";

Script reminder_scheduled_create(const OrganizerInput& input, LocalTime now) {
  const std::string& name = reminder_name(input);
  if (name.empty()) return std::unexpected("'name' parameter required for create");
  if (!reminder_name_allowed(name)) return std::unexpected("Invalid reminder name: '" + name + "'");
  // A reminder without a due date fires one hour from now. A date alone means midnight here, not
  // the 09:00 of the Outlook version.
  LocalTime due = now + std::chrono::hours(1);
  if (!input.due_date.empty()) {
    auto parsed = shared::parse_date(input.due_date, now);
    if (!parsed) return std::unexpected("Invalid due_date: " + parsed.error());
    due = *parsed;
  }
  // Local time with no zone suffix, which the trigger takes as the machine's own time: 2025-03-15
  // 10:00 becomes 2025-03-15T10:00:00.
  const std::string at = shared::format_time(due, "%Y-%m-%dT%H:%M:%S");
  std::string script(kStrict);
  // The leading asterisk is the msg.exe argument that addresses every session, so the name follows
  // it as message text.
  script +=
      "$action = New-ScheduledTaskAction -Execute \"msg.exe\" -Argument " + ps_quoted("* Reminder: " + name) + "\n";
  script += "$trigger = New-ScheduledTaskTrigger -Once -At \"" + at + "\"\n";
  // -Force replaces a task of the same name, so creating "Call" twice leaves one reminder with the
  // later time. Out-Null drops the task object the command prints, which would otherwise land in
  // the answer.
  script += "Register-ScheduledTask -TaskPath \"\\Vexo\\\" -TaskName " + ps_quoted(name) +
            " -Action $action -Trigger $trigger -Force | Out-Null\n";
  script += "Write-Output " + ps_quoted("Reminder scheduled: " + name + " at " + at) + "\n";
  return script;
}

// Serves complete and delete alike, since a scheduled reminder has no finished state to set. The
// name gets the same check as on create and is used whole, unlike the contains match for Outlook
// tasks.
Script reminder_scheduled_remove(const OrganizerInput& input) {
  const std::string& name = reminder_name(input);
  if (name.empty()) return std::unexpected("'name' parameter required");
  if (!reminder_name_allowed(name)) return std::unexpected("Invalid reminder name: '" + name + "'");
  std::string script(kStrict);
  // -Confirm:$false suppresses the prompt, which nobody could answer in a hidden console.
  script += "Unregister-ScheduledTask -TaskPath \"\\Vexo\\\" -TaskName " + ps_quoted(name) + " -Confirm:$false\n";
  script += "Write-Output " + ps_quoted("Removed: " + name) + "\n";
  return script;
}

}  // namespace

// Only create needs the time, for relative dates; the other actions ignore it.
Script reminders_outlook_script(const OrganizerInput& input, LocalTime now) {
  if (input.action == "list") return reminder_outlook_list(input);
  if (input.action == "lists") return reminder_outlook_lists();
  if (input.action == "create") return reminder_outlook_create(input, now);
  if (input.action == "complete") return reminder_outlook_find(input, true);
  if (input.action == "delete") return reminder_outlook_find(input, false);
  return std::unexpected(reminder_unknown(input));
}

Script reminders_scheduled_script(const OrganizerInput& input, LocalTime now) {
  if (input.action == "list") {
    return std::string(kStrict) + std::string(kScheduledTasks) +
           " | Select-Object TaskName, State | Format-Table -AutoSize\n";
  }
  if (input.action == "lists") {
    return std::string(kStrict) + std::string(kScheduledTasks) + " | ForEach-Object { $_.TaskName } | Sort-Object\n";
  }
  if (input.action == "create") return reminder_scheduled_create(input, now);
  if (input.action == "complete" || input.action == "delete") return reminder_scheduled_remove(input);
  return std::unexpected(reminder_unknown(input));
}

ToolResult handle_reminders(const Organizer& organizer, const OrganizerInput& input, std::stop_token stop) {
  Script script;
  // Outlook comes first whenever it answers, so reminders made in the scheduler while it was
  // missing are not listed once it is available. The clock is read after the probe, which can take
  // seconds on its first call, so relative dates start from the current time.
  if (organizer.outlook && organizer.outlook->available()) {
    script = reminders_outlook_script(input, organizer.now());
  } else if (organizer.facilities.task_scheduler) {
    script = reminders_scheduled_script(input, organizer.now());
  } else {
    // No Debian tool keeps named, listable one-shot reminders; none is made up here.
    return ToolResult::error("Reminders are not available on this system");
  }
  if (!script) return ToolResult::error(std::move(script.error()));
  return shared::run_powershell(*organizer.runner, std::move(*script), std::move(stop));
}

}  // namespace vexo::tools::organizer::windows
