// The clipboard resource: the text of the clipboard selection.
#include "tools/os/desktop_resources.hpp"
#include "tools/os/linux_forms.hpp"
#include "tools/os/params.hpp"

namespace vexo::tools::os::desktop_tool {
namespace {

// xclip forks a child that serves the selection until another program takes it; that child keeps any
// inherited output stream open, so the write's streams go to /dev/null and only the exit is awaited.
platform::InProcessForm clipboard_write_form(std::string text) {
  return [text = std::move(text)](std::stop_token stop) {
    return run_program({"xclip", "-selection", "clipboard", "-i"}, {text, true}, stop);
  };
}

}  // namespace

ToolResult clipboard(const DesktopCall& call) {
  platform::ScriptRequest request;
  if (call.action == "read") {
    request = powershell_request("Get-Clipboard");
    offer_x11_command(request, {"xclip", "-selection", "clipboard", "-o"});
  } else if (call.action == "write") {
    const std::string text = text_param(call.input, "text");
    if (text.empty()) return ToolResult::error("'text' parameter required for clipboard write");
    request = powershell_request("Set-Clipboard -Value '" + ps_single(text) + "'");
    offer_in_process(request, true, {"xclip"}, clipboard_write_form(text));
  } else if (call.action == "clear") {
    request = powershell_request("Set-Clipboard -Value $null");
    offer_in_process(request, true, {"xclip"}, clipboard_write_form(""));
  } else {
    return ToolResult::error("Unknown clipboard action '" + call.action + "'. Use: read, write, clear");
  }
  request.feature = "Clipboard";
  return run_desktop(call, request);
}

}  // namespace vexo::tools::os::desktop_tool
