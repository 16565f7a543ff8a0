/*
 * Turns one flat JSON input into a call of the handler for a single resource. execute parses the
 * input, settles the resource from the input itself or from the action's name, writes it back and
 * then walks a chain of comparisons to the handler. The script runner, process manager and data
 * directory that handlers draw on sit in parts_, whose missing runner and organizer the
 * constructor fills with system defaults.
 */
#include "tools/os/os_tool.hpp"

#include <nlohmann/json.hpp>

#include "common/embedded.hpp"
#include "tools/domain_input.hpp"
#include "tools/os/app_tool.hpp"
#include "tools/os/file_tool.hpp"
#include "tools/os/keychain_tool.hpp"
#include "tools/os/music_tool.hpp"
#include "tools/os/os_schema.hpp"
#include "tools/os/settings_tool.hpp"
#include "tools/os/shell_tool.hpp"
#include "tools/os/spotlight_tool.hpp"
#include "tools/resources.hpp"

namespace vexo::tools::os {

std::span<const common::embedded::File> embedded_files();

namespace {

// The same names in the same order as kOsResources, joined for the error texts; a resource added
// to one has to be added to the other.
constexpr std::string_view kResourceList =
    "file, shell, window, input, clipboard, capture, notification, ui, menu, dialog, space, shortcut, tts, dock, "
    "app, settings, music, keychain, search, mail, contacts, calendar, reminders";

bool os_known_resource(std::string_view resource) {
  for (const std::string_view known : kOsResources) {
    if (known == resource) return true;
  }
  return false;
}

// These names share desktop_tool::handle. A desktop name left out here would still pass
// os_known_resource and end up at the organizer.
bool os_is_desktop_resource(std::string_view resource) {
  for (const std::string_view desktop : {"window", "input", "clipboard", "capture", "notification", "ui", "menu",
                                         "dialog", "space", "shortcut", "tts", "dock"}) {
    if (desktop == resource) return true;
  }
  return false;
}

}  // namespace

OsTool::OsTool(OsToolParts parts) : parts_(std::move(parts)) {
  // The runner is filled in first, because the default organizer is built over it.
  if (!parts_.runner) parts_.runner = platform::system_script_runner();
  if (!parts_.organizer) parts_.organizer = organizer::windows::system_organizer(parts_.runner);
}

std::string OsTool::description() const {
  return common::embedded::read(embedded_files(), "description.txt").value_or("");
}

nlohmann::json OsTool::schema() const { return os_schema(); }

bool OsTool::requires_approval_for(const nlohmann::json& input) const { return os_requires_approval_for(input); }

std::optional<ToolResourceKind> OsTool::resource_kind(const nlohmann::json& input) const {
  return os_resource_kind(input);
}

ToolResult OsTool::execute(const ToolContext& context, nlohmann::json input, std::stop_token stop) const {
  auto domain = parse_domain_input(input);
  if (!domain) return ToolResult::error("Failed to parse input: " + domain.error());
  // The handlers read their parameters from an object; an array names only resource and action.
  if (!input.is_object()) return ToolResult::error("Failed to parse input: expected an object");
  const std::string resource =
      domain->resource.empty() ? std::string(canonical_resource(domain->action)) : domain->resource;
  if (resource.empty()) return ToolResult::error("Resource is required. Available: " + std::string(kResourceList));
  // Written back so that a handler sees the resource even when it was derived from the action. The
  // object check has to come before this, since operator[] with a string key throws on an array.
  input["resource"] = resource;
  // Has to stay ahead of the chain: the final return takes whatever is left, which after this
  // check is mail, contacts, calendar or reminders.
  if (!os_known_resource(resource)) {
    return ToolResult::error("Unknown resource '" + resource + "'. Available: " + std::string(kResourceList));
  }
  if (resource == "file") return file_tool::handle(input, {parts_.data_dir, context.origin}, stop);
  if (resource == "shell") return shell_tool::handle(input, {parts_.processes, parts_.runner}, stop);
  if (resource == "search") return spotlight_tool::search(input, *parts_.runner, stop);
  if (resource == "app") return app_tool::handle(input, *parts_.runner, stop);
  if (resource == "settings") return settings_tool::handle(settings_input(input), *parts_.runner, stop);
  if (resource == "music") return music_tool::handle(input, *parts_.runner, stop);
  if (resource == "keychain") return keychain_tool::handle(input, *parts_.runner, stop);
  if (os_is_desktop_resource(resource)) return desktop_tool::handle(*desktop_, input, *parts_.runner, stop);
  return organizer::windows::handle(*parts_.organizer, input, stop);
}

std::string_view canonical_resource(std::string_view action) { return os_resource_for_action(action); }

nlohmann::json settings_input(const nlohmann::json& handler_input) {
  nlohmann::json rewritten = handler_input;
  const auto action = handler_input.find("action");
  const std::string setting = action != handler_input.end() && action->is_string() ? action->get<std::string>() : "";
  // The order of the tests decides: "volume" with value 30 becomes resource "volume", action
  // "set"; "toggle" with a value also becomes "set", while "mute" stays "trigger" even with one. A
  // missing or non-string action leaves the setting empty.
  std::string mode = "get";
  if (setting == "lock" || setting == "mute" || setting == "sleep" || setting == "unmute") {
    mode = "trigger";
  } else if (handler_input.contains("value")) {
    mode = "set";
  } else if (setting == "status" || setting == "toggle") {
    mode = setting;
  }
  rewritten["resource"] = setting;
  rewritten["action"] = mode;
  return rewritten;
}

}  // namespace vexo::tools::os
