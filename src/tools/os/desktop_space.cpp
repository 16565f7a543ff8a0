// The space resource: virtual desktops.
#include "common/text.hpp"
#include "tools/os/desktop_resources.hpp"
#include "tools/os/linux_forms.hpp"
#include "tools/os/params.hpp"
#include "tools/os/window_list.hpp"

namespace vexo::tools::os::desktop_tool {
namespace {

// Each step is a key stroke and a pause; a larger index would only wrap around the desktops again.
constexpr std::int64_t kSpaceMaxIndex = 20;

// The desktop `steps` to the right of the current one, by wmctrl.
platform::ScriptOutcome space_switch_form(std::int64_t steps, std::stop_token stop) {
  auto listing = run_program({"wmctrl", "-d"}, {}, stop);
  // A failed listing is returned as it is, so the caller sees wmctrl's own outcome and nothing is
  // parsed from it.
  if (listing.exit_code != 0) return listing;
  const auto desktops = parse_wmctrl_desktops(common::text::to_utf8_lossy(listing.out));
  // Both start at -1, below any real index, so an empty listing or one without a current desktop
  // fails the range check below.
  std::int64_t current = -1;
  std::int64_t last = -1;
  for (const auto& desktop : desktops) {
    if (desktop.current) current = desktop.index;
    last = std::max(last, desktop.index);
  }
  // The target is relative and does not wrap: with current 1 and last 3, 2 steps reach desktop 3,
  // while 3 steps would give 4 and are refused.
  if (current < 0 || current + steps > last) return failed_step("Space index out of range");
  return run_program({"wmctrl", "-s", std::to_string(current + steps)}, {}, stop);
}

}  // namespace

ToolResult space(const DesktopCall& call) {
  // The default 0 doubles as "not given", so an explicit 0 gets the same "required" answer as a
  // missing index.
  const std::int64_t index = int_param(call.input, "index", 0);
  if (call.action == "list") {
    auto request = powershell_request(
        "try {\n    $vd = [Windows.UI.ViewManagement.UIViewSettings, Windows.UI.ViewManagement, "
        "ContentType=WindowsRuntime]\n    \"Virtual desktops are available (use Win+Tab to view)\"\n} catch {\n    "
        "\"Virtual desktop API requires Windows 10+\"\n}");
    request.feature = "Virtual desktops";
    offer_x11_command(request, {"wmctrl", "-d"});
    return run_desktop(call, request);
  }
  if (call.action == "switch") {
    if (index == 0) return ToolResult::error("'index' parameter required for space switch");
    if (index < 0) return ToolResult::error("Space index must be positive");
    // The limit keeps the script short, at most 20 strokes and 4 seconds of pauses, and keeps
    // current + steps in the Linux form small.
    if (index > kSpaceMaxIndex) return ToolResult::error("Space index must be at most 20");
    std::string script = "$wsh = New-Object -ComObject WScript.Shell; ";
    // One stroke and one pause are added per step, so an index of 3 gives three strokes and 600 ms
    // of waiting.
    for (std::int64_t i = 0; i < index; ++i) script += "$wsh.SendKeys('^#{RIGHT}'); Start-Sleep -Milliseconds 200; ";
    auto request = powershell_request(std::move(script));
    request.feature = "Virtual desktops";
    offer_in_process(request, true, {"wmctrl"},
                     [index](std::stop_token stop) { return space_switch_form(index, stop); });
    return run_desktop(call, request);
  }
  if (call.action == "move_window") {
    // This action ends in an error either way; the index check only decides which message is
    // given.
    if (index == 0) return ToolResult::error("'index' parameter required for space move_window");
    return ToolResult::error(
        "Moving windows between virtual desktops requires Windows API (not available via PowerShell)");
  }
  return ToolResult::error("Unknown space action '" + call.action + "'. Use: list, switch, move_window");
}

}  // namespace vexo::tools::os::desktop_tool
