// The dock resource: its actions exist only on macOS.
#include "tools/os/desktop_resources.hpp"
#include "tools/os/params.hpp"

namespace vexo::tools::os::desktop_tool {

// Every branch ends in an error, so no request is built and the runner is never used. Known
// actions are still told apart from unknown ones.
ToolResult dock(const DesktopCall& call) {
  if (call.action == "badges") return ToolResult::error("Dock badges are only available on macOS");
  if (call.action == "recent") return ToolResult::error("Dock recent items are only available on macOS");
  if (call.action == "is_running") {
    // Checked first, so a call without an app hears about the parameter before the platform.
    if (text_param(call.input, "app").empty()) return ToolResult::error("'app' parameter required for dock is_running");
    return ToolResult::error("Dock is_running is only available on macOS");
  }
  return ToolResult::error("Unknown dock action '" + call.action + "'. Use: badges, recent, is_running");
}

}  // namespace vexo::tools::os::desktop_tool
