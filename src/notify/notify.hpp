#pragma once
// Desktop notifications with a title line and a body line: one call for the scheduler, role workers, the message
// tool, cloud messages and the desktop shell. Nothing is kept between calls.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_notifier.hpp"

namespace vexo::notify {

// Prepares a text for the single-quoted strings of the toast script: ' becomes ’, backslashes go, " becomes “,
// then a cut to 256 bytes on a character boundary plus "...", then every single quotation mark doubled.
std::string escape_powershell(std::string_view text);

// The Windows toast script with both texts prepared.
std::string toast_script(std::string_view title, std::string_view body);

// The Linux command: notify-send --app-name=Vexo -- <title> <body>, each text cut at 256 bytes plus "...", the
// body's &, < and > written as markup entities.
std::vector<std::string> linux_command(std::string_view title, std::string_view body);

// Shows the notification through the current notifier and waits for it; the error says why it was not shown.
std::expected<void, std::string> show(std::string_view title, std::string_view body);

// Shows the notification through the current notifier and waits for it; a failure is logged as WARN
// "failed to send notification: <reason>" and never reaches the caller.
void send(std::string_view title, std::string_view body);

// Replaces the notifier `send` uses (tests install a fake); nullptr restores this platform's own.
void use_notifier(std::shared_ptr<platform::DesktopNotifier> notifier);

}  // namespace vexo::notify
