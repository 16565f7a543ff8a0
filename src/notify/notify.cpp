/*
 * Turns a title and a body into two ready forms, a PowerShell toast script and a notify-send
 * argument list, and hands both to the notifier currently installed. Texts are cut before
 * quotation marks are doubled or markup entities are written, so a cut cannot split a pair or an
 * entity. The notifier sits in a process-wide slot behind a mutex; the lock covers reading or
 * replacing the slot, not the showing itself.
 */
#include "notify/notify.hpp"

#include <mutex>

#include "common/log.hpp"
#include "common/text.hpp"

namespace vexo::notify {

namespace {

constexpr std::size_t kTextLimit = 256;

// The longest beginning of at most 256 bytes on a character boundary, plus "..." when something was cut.
std::string notify_cut(std::string_view text) {
  if (text.size() <= kTextLimit) return std::string(text);
  return std::string(common::text::utf8_prefix(text, kTextLimit)) + "...";
}

std::mutex& notifier_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Hands out a reference to shared state, so callers must hold notifier_mutex() while they use it.
// The platform's notifier is created on the first call.
std::shared_ptr<platform::DesktopNotifier>& notifier_slot() {
  static std::shared_ptr<platform::DesktopNotifier> notifier = platform::linux_desktop_notifier();
  return notifier;
}

std::shared_ptr<platform::DesktopNotifier> current_notifier() {
  std::lock_guard lock(notifier_mutex());
  // The copy is made before the lock is released, so a notifier replaced during a show stays alive
  // until that show ends.
  return notifier_slot();
}

}  // namespace

std::string escape_powershell(std::string_view text) {
  std::string prepared(text);
  common::text::replace_all(prepared, "'", "\u2019");
  common::text::replace_all(prepared, "\\", "");
  common::text::replace_all(prepared, "\"", "\u201C");
  // Cutting after the doubling could keep one mark of a pair, which would end the PowerShell
  // string early. The result may therefore exceed 256 bytes.
  prepared = notify_cut(prepared);
  // PowerShell reads every one of these as a single quotation mark inside a single-quoted string.
  for (const std::string_view mark : {"'", "\u2018", "\u2019", "\u201A", "\u201B"}) {
    // "it's" arrives here as "it’s" and leaves as "it’’s", which PowerShell reads back as "it’s".
    common::text::replace_all(prepared, mark, std::string(mark) + std::string(mark));
  }
  return prepared;
}

std::string toast_script(std::string_view title, std::string_view body) {
  std::string script = "\n";
  script +=
      "[Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications, ContentType = WindowsRuntime] "
      "> $null\n";
  script +=
      "$template = [Windows.UI.Notifications.ToastNotificationManager]::GetTemplateContent("
      "[Windows.UI.Notifications.ToastTemplateType]::ToastText02)\n";
  script += "$textNodes = $template.GetElementsByTagName('text')\n";
  script += "$textNodes.Item(0).AppendChild($template.CreateTextNode('" + escape_powershell(title) + "')) > $null\n";
  script += "$textNodes.Item(1).AppendChild($template.CreateTextNode('" + escape_powershell(body) + "')) > $null\n";
  script += "$toast = [Windows.UI.Notifications.ToastNotification]::new($template)\n";
  script += "[Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier('Vexo').Show($toast)\n";
  return script;
}

std::vector<std::string> linux_command(std::string_view title, std::string_view body) {
  std::string markup = notify_cut(body);
  // The ampersand goes first; otherwise the one in "&lt;" would be escaped again, giving
  // "&amp;lt;".
  common::text::replace_all(markup, "&", "&amp;");
  common::text::replace_all(markup, "<", "&lt;");
  common::text::replace_all(markup, ">", "&gt;");
  // The "--" ends option parsing, so a title that starts with a dash is still taken as text.
  return {"notify-send", "--app-name=Vexo", "--", notify_cut(title), std::move(markup)};
}

std::expected<void, std::string> show(std::string_view title, std::string_view body) {
  const platform::NotificationForms forms{toast_script(title, body), linux_command(title, body)};
  return current_notifier()->show(forms);
}

void send(std::string_view title, std::string_view body) {
  if (auto shown = show(title, body); !shown) {
    VLOG_WARN("vexo_notify", "failed to send notification: " + shown.error());
  }
}

void use_notifier(std::shared_ptr<platform::DesktopNotifier> notifier) {
  std::lock_guard lock(notifier_mutex());
  notifier_slot() = notifier ? std::move(notifier) : platform::linux_desktop_notifier();
}

}  // namespace vexo::notify
