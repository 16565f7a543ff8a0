#pragma once
// The organizer's back ends: Outlook through COM for mail, calendar, contacts and reminders, and the Task
// Scheduler for reminders while Outlook is unavailable. Each action checks its input, builds one PowerShell
// script and runs it; the builders are public so that the scripts can be checked without running them.
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/facilities.hpp"
#include "platform/script_runner.hpp"
#include "tools/organizer/input.hpp"
#include "tools/organizer/outlook_probe.hpp"
#include "tools/organizer/shared.hpp"
#include "tools/tool.hpp"

namespace vexo::tools::organizer::windows {

// What the organizer works with; `now` is the local wall clock.
struct Organizer {
  std::shared_ptr<const platform::ScriptRunner> runner;
  platform::Facilities facilities;
  std::shared_ptr<OutlookProbe> outlook;
  std::function<shared::LocalTime()> now;
};

// The organizer of this process: the system runner and facilities, the process-wide probe, the machine's zone.
Organizer system_organizer(std::shared_ptr<const platform::ScriptRunner> runner = nullptr);

// Reads the input, infers a missing resource from the action, and hands the call to its resource. Mail,
// contacts and calendar need Outlook; reminders fall back on the Task Scheduler.
ToolResult handle(const Organizer& organizer, const nlohmann::json& input, std::stop_token stop);

// The script of one action, or the validation error that answers the call instead.
using Script = std::expected<std::string, std::string>;

// "inbox" -> "6", "sent" -> "5", "drafts" -> "16", "deleted"/"trash" -> "3", "outbox" -> "4" (case-blind);
// anything else unchanged.
std::string mailbox_folder(std::string_view mailbox);

Script mail_script(const OrganizerInput& input);
Script calendar_script(const OrganizerInput& input, shared::LocalTime now);
Script contacts_script(const OrganizerInput& input);
Script reminders_outlook_script(const OrganizerInput& input, shared::LocalTime now);
Script reminders_scheduled_script(const OrganizerInput& input, shared::LocalTime now);

ToolResult handle_mail(const Organizer& organizer, const OrganizerInput& input, std::stop_token stop);
ToolResult handle_calendar(const Organizer& organizer, const OrganizerInput& input, std::stop_token stop);
ToolResult handle_contacts(const Organizer& organizer, const OrganizerInput& input, std::stop_token stop);
ToolResult handle_reminders(const Organizer& organizer, const OrganizerInput& input, std::stop_token stop);

}  // namespace vexo::tools::organizer::windows
