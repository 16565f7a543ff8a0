// The notification resource: a desktop notification, or a message box that waits for the user.
#include "notify/alert.hpp"
#include "notify/notify.hpp"
#include "tools/os/desktop_resources.hpp"
#include "tools/os/linux_forms.hpp"
#include "tools/os/params.hpp"

namespace vexo::tools::os::desktop_tool {

ToolResult notification(const DesktopCall& call) {
  const auto& in = call.input;
  // `contains` must come before the lookup, because [] on a const object requires the key to
  // exist. The default title replaces only a missing or non-string one; an empty string is kept as
  // given.
  const bool has_title = in.is_object() && in.contains("title") && in["title"].is_string();
  const std::string title = has_title ? text_param(in, "title") : std::string("Vexo");
  const std::string message = text_param(in, "message");
  // The quoted copies are for the scripts only. The Linux forms get the raw texts, where doubled
  // apostrophes would show up.
  const std::string t = ps_single(title);
  const std::string m = ps_single(message);
  if (call.action == "send") {
    if (message.empty()) return ToolResult::error("'message' parameter required for notification");
    // The script itself chooses when it runs: a toast if the BurntToast module is installed,
    // otherwise a tray balloon.
    auto request = powershell_request(
        "if (Get-Module -ListAvailable -Name BurntToast) {\n    New-BurntToastNotification -Text '" + t + "', '" + m +
        "'\n} else {\n    Add-Type -AssemblyName System.Windows.Forms\n    $n = New-Object "
        "System.Windows.Forms.NotifyIcon\n    $n.Icon = [System.Drawing.SystemIcons]::Information\n    "
        "$n.BalloonTipTitle = '" +
        t + "'\n    $n.BalloonTipText = '" + m + "'\n    $n.Visible = $true\n    $n.ShowBalloonTip(5000)\n}");
    request.feature = "Desktop notification";
    // Shows the notification from within this process, so no outside program is named as a
    // requirement. A failure's text becomes the failed step's message.
    request.linux_form = platform::InProcessForm([title, message](std::stop_token) {
      const auto shown = notify::show(title, message);
      return shown ? done_step("") : failed_step(shown.error());
    });
    return run_desktop(call, request);
  }
  if (call.action == "alert") {
    if (message.empty()) return ToolResult::error("'message' parameter required for alert");
    // MessageBox.Show takes the message first and the title second, the reverse of the order used
    // for the toast.
    auto request = powershell_request(
        "Add-Type -AssemblyName PresentationFramework\n[System.Windows.MessageBox]::Show('" + m + "', '" + t + "')");
    request.feature = "Message box";
    offer_x11_command(request, notify::alert_command(title, message));
    return run_desktop(call, request);
  }
  return ToolResult::error("Unknown notification action '" + call.action + "'. Use: send, alert");
}

}  // namespace vexo::tools::os::desktop_tool
