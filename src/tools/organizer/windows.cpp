/*
 * Takes the tool's JSON input, settles which resource it means and passes it to that resource's
 * handler. An empty resource is filled in from the action, then checked against the four known
 * names before the Outlook probe runs, so a bad request never waits for it. Mail, contacts and
 * calendar stop with an error when Outlook is missing, while reminders go on to choose their own
 * fallback.
 */
#include "tools/organizer/windows.hpp"

#include <date/tz.h>

#include <nlohmann/json.hpp>

#include "common/zone.hpp"

namespace vexo::tools::organizer::windows {

namespace {

// Covers actions taken to mean one resource. Others, such as create or delete, give an empty name,
// and handle then answers with the unknown resource error.
std::string organizer_resource_for(std::string_view action) {
  if (action == "send" || action == "unread" || action == "accounts") return "mail";
  if (action == "today" || action == "upcoming" || action == "calendars") return "calendar";
  if (action == "lists" || action == "complete") return "reminders";
  if (action == "groups") return "contacts";
  return {};
}

}  // namespace

Organizer system_organizer(std::shared_ptr<const platform::ScriptRunner> runner) {
  Organizer organizer;
  // A null runner means the system one. The Outlook probe is shared by the whole process and keeps
  // its own system runner, whatever is passed here.
  organizer.runner = runner ? std::move(runner) : platform::system_script_runner();
  organizer.facilities = platform::system_facilities();
  organizer.outlook = OutlookProbe::process_wide();
  organizer.now = [] { return shared::local_now(common::SystemClock::instance(), common::zone::machine_zone()); };
  return organizer;
}

ToolResult handle(const Organizer& organizer, const nlohmann::json& input, std::stop_token stop) {
  auto decoded = OrganizerInput::deserialize(input);
  if (!decoded) return ToolResult::error("Failed to parse input: " + decoded.error());
  if (decoded->resource.empty()) decoded->resource = organizer_resource_for(decoded->action);
  const std::string& resource = decoded->resource;
  if (resource != "mail" && resource != "contacts" && resource != "calendar" && resource != "reminders") {
    return ToolResult::error("Unknown resource '" + resource + "'. Use: mail, contacts, calendar, reminders");
  }
  const bool outlook = organizer.outlook && organizer.outlook->available();
  if (resource == "reminders") return handle_reminders(organizer, *decoded, std::move(stop));
  if (resource == "mail") {
    if (!outlook) return ToolResult::error("Mail requires Microsoft Outlook on Windows");
    return handle_mail(organizer, *decoded, std::move(stop));
  }
  if (resource == "contacts") {
    if (!outlook) return ToolResult::error("Contacts requires Microsoft Outlook on Windows");
    return handle_contacts(organizer, *decoded, std::move(stop));
  }
  if (!outlook) return ToolResult::error("Calendar requires Microsoft Outlook on Windows");
  return handle_calendar(organizer, *decoded, std::move(stop));
}

}  // namespace vexo::tools::organizer::windows
