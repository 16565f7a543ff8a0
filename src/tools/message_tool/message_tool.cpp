/*
 * Turns one model request into a chat message, a stored notification, an alert box or a
 * quiet-hours answer. MessageTool::execute parses the action and resource, infers a missing
 * resource from the action, and hands over to one private method. The owner and notification paths
 * work on the database and then raise a toast. The alert and quiet-hours paths run a child program
 * through the shared runner, where the facilities choose between PowerShell and the path without
 * it. Failures come back as error results with a prefix naming the step.
 */
#include "tools/message_tool/message_tool.hpp"

#include <nlohmann/json.hpp>

#include "common/random.hpp"
#include "common/text.hpp"
#include "db/queries/chats.hpp"
#include "db/queries/notifications.hpp"
#include "db/queries/users.hpp"
#include "notify/alert.hpp"
#include "notify/notify.hpp"
#include "tools/domain_input.hpp"
#include "tools/organizer/shared.hpp"
#include "tools/os/linux_forms.hpp"

namespace vexo::tools::message_tool {

namespace {

// Title of the owner toast, and the fallback title of alerts and notifications.
constexpr std::string_view kProduct = "Vexo";

// The path stands in single quotes, so PowerShell keeps the `$` in `default$windows...` as a plain
// character. `-ErrorAction Stop` turns a missing key into an exception the catch can see; the
// script then prints "unavailable" and still ends normally, so run_powershell reports success.
constexpr std::string_view kDndScript =
    "$ErrorActionPreference = 'Stop'\n"
    "try { $val = Get-ItemProperty -Path "
    "'HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\CloudStore\\Store\\DefaultAccount\\Current\\default$"
    "windows.data.notifications.quiethourssettings\\windows.data.notifications.quiethourssettings' -ErrorAction "
    "Stop; Write-Output $val } catch { Write-Output 'unavailable' }";

// The member as a non-empty string.
std::optional<std::string> message_text(const nlohmann::json& input) {
  if (!input.is_object()) return std::nullopt;
  const auto found = input.find("text");
  // The order of the tests matters: get_ref throws on a value that is not a string, so is_string
  // must come first.
  if (found == input.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) return std::nullopt;
  return found->get<std::string>();
}

// The member as any string, the empty one included; else the product name.
std::string message_title(const nlohmann::json& input) {
  // A title of "" is returned as "", while a missing title or one such as 5 gives "Vexo".
  if (input.is_object()) {
    const auto found = input.find("title");
    if (found != input.end() && found->is_string()) return found->get<std::string>();
  }
  return std::string(kProduct);
}

// Fills in the resource when the model gave only an action: "alert" leads to "notify", "read" to
// "sms". "send" is left out because both notify and sms have it; the empty result then reaches the
// last error in execute.
std::string message_resource_for(std::string_view action) {
  if (action == "notify") return "owner";
  if (action == "alert" || action == "dnd_status") return "notify";
  if (action == "read" || action == "search" || action == "conversations") return "sms";
  return {};
}

// Child programs may print bytes that are not UTF-8, so the output is converted before it is
// trimmed.
std::string message_trimmed(const std::string& bytes) {
  const std::string text = common::text::to_utf8_lossy(bytes);
  return std::string(common::text::trim(text));
}

// The Linux alert: zenity when a display and the program are there.
ToolResult message_linux_alert(const platform::ScriptRunner& runner, std::string_view title, std::string_view text,
                               std::stop_token stop) {
  // Program arguments end at the first NUL, so a NUL inside the title or text would cut the
  // message short; it is refused before anything starts.
  if (title.find('\0') != std::string_view::npos || text.find('\0') != std::string_view::npos) {
    return ToolResult::error("Alert box failed: text contains a NUL character");
  }
  const auto argv = notify::alert_command(title, text);
  platform::ScriptRequest request;
  // The first element is the program and the rest are its arguments, so alert_command must return
  // at least one element.
  request.command = {argv.front(), {argv.begin() + 1, argv.end()}};
  request.feature = "Alert boxes";
  os::offer_x11_command(request, argv);
  const auto run = runner.run(request, std::move(stop));
  if (!run) {
    // A missing dialog program gets a fixed sentence, while other start failures carry the
    // runner's own text.
    if (run.error().kind == platform::ScriptError::Kind::NotAvailable) {
      return ToolResult::error("Alert boxes are not available on this system");
    }
    return ToolResult::error("Alert box failed: " + run.error().text);
  }
  // The error stream explains a failure when it holds anything but white space; otherwise the code
  // does, as in "Alert box failed: exit code 5".
  if (run->exit_code != 0) {
    const std::string err = message_trimmed(run->err);
    return ToolResult::error("Alert box failed: " +
                             (err.empty() ? "exit code " + std::to_string(run->exit_code) : err));
  }
  const std::string out = message_trimmed(run->out);
  return ToolResult::ok(out.empty() ? "OK" : out);
}

}  // namespace

// MessageBox.Show takes the message first and the caption second, the reverse of this function's
// parameters: title "Warning" and text "Disk low" end in Show('Disk low', 'Warning'). Both go
// through escape_ps_single because a bare quote would end the literal. Add-Type must come first,
// since PowerShell does not load PresentationFramework by itself.
std::string alert_script(std::string_view title, std::string_view text) {
  using organizer::shared::escape_ps_single;
  return "$ErrorActionPreference = 'Stop'\n"
         "Add-Type -AssemblyName PresentationFramework\n"
         "[System.Windows.MessageBox]::Show('" +
         escape_ps_single(text) + "', '" + escape_ps_single(title) + "')";
}

// The whole script travels as a single argument after -Command, so a NUL would cut it off in the
// middle; the check comes before the request is built.
ToolResult run_powershell(const platform::ScriptRunner& runner, std::string script, std::stop_token stop) {
  if (script.find('\0') != std::string::npos) {
    return ToolResult::error("Failed to run PowerShell: script contains a NUL character");
  }
  platform::ScriptRequest request;
  // -NoProfile keeps the user's profile scripts from running, as anything they print would mix
  // with the output returned here.
  request.command = {"powershell", {"-NoProfile", "-Command", std::move(script)}};
  const auto run = runner.run(request, std::move(stop));
  if (!run) {
    // The runner's text for a missing program is passed on without the prefix the other failures
    // get.
    if (run.error().kind == platform::ScriptError::Kind::NotAvailable) return ToolResult::error(run.error().text);
    return ToolResult::error("Failed to run PowerShell: " + run.error().text);
  }
  if (run->exit_code != 0) return ToolResult::error("PowerShell error: " + message_trimmed(run->err));
  const std::string out = message_trimmed(run->out);
  return ToolResult::ok(out.empty() ? "OK" : out);
}

std::string MessageTool::description() const {
  return "Send messages, notifications, and SMS to the owner.\n"
         "\n"
         "Resources and Actions:\n"
         "- owner: notify (append message to companion chat + push notification)\n"
         "- notify: send, alert, dnd_status (system notifications, DND status)\n"
         "- sms: send, conversations, read, search (macOS Messages.app integration)\n"
         "\n"
         "For text-to-speech use os(resource: \"tts\", action: \"speak\", text: \"...\")\n"
         "\n"
         "Examples:\n"
         "  message(resource: \"owner\", action: \"notify\", text: \"Your task is complete!\")\n"
         "  message(action: \"notify\", text: \"Reminder: meeting in 5 minutes\")\n"
         "  message(resource: \"notify\", action: \"alert\", title: \"Warning\", text: \"Disk space low\")\n"
         "  message(resource: \"notify\", action: \"dnd_status\")\n"
         "  message(resource: \"sms\", action: \"send\", phone: \"+15551234567\", text: \"Hello!\")\n"
         "  message(resource: \"sms\", action: \"conversations\")\n"
         "  message(resource: \"sms\", action: \"read\", phone: \"+15551234567\")\n"
         "  message(resource: \"sms\", action: \"search\", query: \"meeting\")";
}

nlohmann::json MessageTool::schema() const {
  const auto member = [](std::string type, std::string description) {
    return nlohmann::json{{"type", std::move(type)}, {"description", std::move(description)}};
  };
  nlohmann::json resource = member("string", "Resource type: owner, notify, sms");
  // A braced list of plain strings becomes a JSON array. The enum is added after member() has
  // built the object, since the helper sets only type and description.
  resource["enum"] = {"owner", "notify", "sms"};
  nlohmann::json action = member("string", "Action to perform");
  action["enum"] = {"notify", "send", "alert", "dnd_status", "conversations", "read", "search"};
  nlohmann::json limit = member("integer", "Max number of results to return");
  limit["default"] = 20;
  return {{"type", "object"},
          {"properties",
           {{"resource", resource},
            {"action", action},
            {"text", member("string", "Message text")},
            {"title", member("string", "Notification or alert title")},
            {"phone", member("string", "Phone number or contact for SMS")},
            {"query", member("string", "Search query for SMS search")},
            {"limit", limit}}},
          {"required", {"action"}}};
}

// The message text is read once, before the branches, but its absence is reported only where it is
// needed, so dnd_status works without it. An explicit resource wins over the one inferred from the
// action.
ToolResult MessageTool::execute(const ToolContext&, nlohmann::json input, std::stop_token stop) const {
  const auto domain = parse_domain_input(input);
  if (!domain) return ToolResult::error("Failed to parse input: " + domain.error());
  const std::string& action = domain->action;
  const std::string resource = domain->resource.empty() ? message_resource_for(action) : domain->resource;
  const auto text = message_text(input);
  // With this resource the action is not examined: any action with a text notifies the owner.
  if (resource == "owner") {
    if (!text) return ToolResult::error("text is required");
    return notify_owner(*text);
  }
  if (resource == "notify") {
    if (action == "send") {
      if (!text) return ToolResult::error("text is required");
      return send_notification(message_title(input), *text);
    }
    if (action == "alert") {
      if (!text) return ToolResult::error("text is required for alert");
      return alert(message_title(input), *text, std::move(stop));
    }
    if (action == "speak") {
      return ToolResult::error(
          "speak has moved to the os tool: os(resource: \"tts\", action: \"speak\", text: \"...\")");
    }
    if (action == "dnd_status") return dnd_status(std::move(stop));
    return ToolResult::error("Unknown action '" + action +
                             "' for notify resource. Available: send, alert, speak, dnd_status");
  }
  if (resource == "sms") {
    // Known SMS actions are told that the platform lacks support, while an unknown action gets the
    // list of names, so the model can tell a wrong name from a missing feature.
    if (action == "send" || action == "conversations" || action == "read" || action == "search") {
      return ToolResult::error("SMS not supported on this platform");
    }
    return ToolResult::error("Unknown action '" + action +
                             "' for sms resource. Available: send, conversations, read, search");
  }
  return ToolResult::error("Resource " + resource + " not available. Available: owner, notify, sms");
}

// Finds the companion chat by its fixed key, or makes it, then stores the text as an assistant
// message and shows the toast. Only a failure to make the chat ends the call with an error.
ToolResult MessageTool::notify_owner(const std::string& text) const {
  const std::string message_id = common::random::uuid_v4();
  std::string chat_id;
  const auto found = db::queries::get_chat_by_user(parts_.pool, kCompanionKey);
  // The result has two layers: the outer one says whether the query worked, the inner one whether
  // a chat exists. A failed query is treated like a missing chat, so ensure_companion_chat decides
  // whether the database is usable.
  if (found && *found) {
    chat_id = (*found)->id;
  } else {
    const auto made = db::queries::ensure_companion_chat(parts_.pool, common::random::uuid_v4(), kCompanionKey);
    if (!made) return ToolResult::error("Failed to notify: " + made.error().message());
    chat_id = made->id;
  }
  // The toast still tells the owner when the chat cannot take the message.
  (void)db::queries::create_chat_message(parts_.pool, message_id, chat_id, "assistant", text);
  notify::send(kProduct, text);
  return ToolResult::ok("Notified owner: " + text);
}

ToolResult MessageTool::send_notification(const std::string& title, const std::string& text) const {
  // A desktop installation has one owner: the first user, made locally when there is none yet.
  const auto user = db::queries::ensure_local_user(parts_.pool);
  if (!user) return ToolResult::error("Failed to send notification: " + user.error().message());
  // The row is stored before the toast is raised, and a failed insert returns early, so no toast
  // appears for a notification that was not stored. notify_owner differs here: it shows its toast
  // even when the message insert fails.
  const auto stored = db::queries::create_notification(parts_.pool, common::random::uuid_v4(), *user, "info", title,
                                                       text, std::nullopt, std::nullopt);
  if (!stored) return ToolResult::error("Failed to send notification: " + stored.error().message());
  notify::send(title, text);
  return ToolResult::ok("Notification sent: " + text);
}

// The message_box facility picks the PowerShell box; without it the Linux dialog is used. The
// runner is dereferenced unchecked in both cases, so MessageParts must hold a non-null one, as its
// default member does.
ToolResult MessageTool::alert(const std::string& title, const std::string& text, std::stop_token stop) const {
  if (!parts_.facilities.message_box) return message_linux_alert(*parts_.runner, title, text, std::move(stop));
  return run_powershell(*parts_.runner, alert_script(title, text), std::move(stop));
}

ToolResult MessageTool::dnd_status(std::stop_token stop) const {
  // The same word the script prints when the key cannot be read, so the model sees one answer for
  // both cases.
  if (!parts_.facilities.registry) return ToolResult::ok("unavailable");
  return run_powershell(*parts_.runner, std::string(kDndScript), std::move(stop));
}

}  // namespace vexo::tools::message_tool
