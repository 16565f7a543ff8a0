// The window resource: top-level windows found by their title (a pattern, ignoring case).
#include <functional>

#include "common/text.hpp"
#include "tools/os/desktop_resources.hpp"
#include "tools/os/linux_forms.hpp"
#include "tools/os/params.hpp"
#include "tools/os/window_list.hpp"

namespace vexo::tools::os::desktop_tool {
namespace {

// Members of the C# class that window_script compiles; each script gets only the declarations that
// its statement calls.
constexpr std::string_view kWindowDeclareShow =
    "[DllImport(\"user32.dll\")] public static extern bool ShowWindow(IntPtr hWnd, int nCmdShow);";
constexpr std::string_view kWindowDeclareMove =
    "[DllImport(\"user32.dll\")] public static extern bool MoveWindow(IntPtr hWnd, int X, int Y, int nWidth, int "
    "nHeight, bool bRepaint);";

// Leaves the first process with a matching window title in $p, or $null when there is none. The
// title test is a pattern, so "note" also finds "My Notes".
std::string window_find_line(const std::string& app) {
  return "$p = Get-Process | Where-Object { $_.MainWindowTitle -match '" + ps_single(app) +
         "' } | Select-Object -First 1\n";
}

// Starts with the brace that closes the caller's "if ($p) {", so it only fits directly after such
// a block. Write-Error makes a missing window an error, as failed_step does in the Linux form.
std::string window_else(const std::string& app) {
  return " } else { Write-Error \"Window '" + ps_double(app) + "' not found\" }";
}

// The declarations land in a double-quoted here-string, where PowerShell expands $, so they must
// not contain one. The statement runs only when $p was found and can use both $p and [Win].
std::string window_script(const std::string& app, std::string_view declarations, const std::string& statement) {
  return "Add-Type @\"\nusing System; using System.Runtime.InteropServices;\npublic class Win { " +
         std::string(declarations) + " }\n\"@\n" + window_find_line(app) + "if ($p) { " + statement + window_else(app);
}

// The Linux step done with the window that matches `app`: the argv built from its id.
platform::InProcessForm window_form(const std::string& app,
                                    std::function<std::vector<std::string>(const std::string& id)> argv_for) {
  // The window is looked up when the form runs, not when it is built, so the id is current; app
  // and argv_for are copied into the form for that later use.
  return [app, argv_for](std::stop_token stop) {
    auto match = find_window(app, stop);
    if (match.failure) return std::move(*match.failure);
    if (!match.window) return failed_step("Window '" + app + "' not found");
    return run_program(argv_for(match.window->id), {}, stop);
  };
}

}  // namespace

ToolResult window(const DesktopCall& call) {
  const std::string& action = call.action;
  if (action == "list") {
    auto request = powershell_request(
        "Get-Process | Where-Object { $_.MainWindowTitle -ne '' } | ForEach-Object { \"$($_.ProcessName) | "
        "$($_.MainWindowTitle) | $($_.Id)\" }");
    request.feature = "Window list";
    offer_in_process(request, true, {"wmctrl"}, [](std::stop_token stop) { return titled_windows(true, stop); });
    return run_desktop(call, request);
  }
  // Checked before the app parameter so that a misspelled action is reported as such. It also
  // guarantees that the last else below can only mean close; a new action needs a name here and
  // its own branch.
  const bool known = action == "focus" || action == "minimize" || action == "maximize" || action == "resize" ||
                     action == "close" || action == "move";
  if (!known) {
    return ToolResult::error("Unknown window action '" + action +
                             "'. Use: list, focus, minimize, maximize, resize, close, move");
  }
  const std::string app = text_param(call.input, "app");
  if (app.empty()) return ToolResult::error("'app' parameter required for " + action);

  std::string script;
  std::function<std::vector<std::string>(const std::string&)> argv_for;
  if (action == "focus") {
    script =
        window_script(app, "[DllImport(\"user32.dll\")] public static extern bool SetForegroundWindow(IntPtr hWnd);",
                      "[Win]::SetForegroundWindow($p.MainWindowHandle)");
    // With -i wmctrl takes the argument as a window id; without it the id would be searched for as
    // a title.
    argv_for = [](const std::string& id) { return std::vector<std::string>{"wmctrl", "-i", "-a", id}; };
  } else if (action == "minimize") {
    script = window_script(app, kWindowDeclareShow, "[Win]::ShowWindow($p.MainWindowHandle, 6)");
    argv_for = [](const std::string& id) { return std::vector<std::string>{"xdotool", "windowminimize", id}; };
  } else if (action == "maximize") {
    script = window_script(app, kWindowDeclareShow, "[Win]::ShowWindow($p.MainWindowHandle, 3)");
    argv_for = [](const std::string& id) {
      return std::vector<std::string>{"wmctrl", "-i", "-r", id, "-b", "add,maximized_vert,maximized_horz"};
    };
  } else if (action == "resize") {
    // Missing sizes fall back to 800 by 600. Both forms also put the window at 0, 0, so a resize
    // does not keep the position.
    const std::string width = std::to_string(int_param(call.input, "width", 800));
    const std::string height = std::to_string(int_param(call.input, "height", 600));
    script = window_script(app, kWindowDeclareMove,
                           "[Win]::MoveWindow($p.MainWindowHandle, 0, 0, " + width + ", " + height + ", $true)");
    argv_for = [width, height](const std::string& id) {
      // xdotool runs chained commands in one call: first the move to the corner, then the new
      // size.
      return std::vector<std::string>{"xdotool", "windowmove", id, "0", "0", "windowsize", id, width, height};
    };
  } else if (action == "move") {
    const std::string x = std::to_string(int_param(call.input, "x", 0));
    const std::string y = std::to_string(int_param(call.input, "y", 0));
    // MoveWindow sets position and size together, so the script first reads the rectangle and
    // passes the old size back: Left 100 and Right 900 give a width of 800. The xdotool move
    // leaves the size alone and needs no such step.
    script = window_script(
        app,
        std::string(kWindowDeclareMove) +
            "\n[DllImport(\"user32.dll\")] public static extern bool GetWindowRect(IntPtr hWnd, out RECT "
            "lpRect);\n[StructLayout(LayoutKind.Sequential)] public struct RECT { public int Left, Top, Right, "
            "Bottom; }",
        "$r = New-Object Win+RECT; [Win]::GetWindowRect($p.MainWindowHandle, [ref]$r);\n[Win]::MoveWindow($p."
        "MainWindowHandle, " +
            x + ", " + y + ", ($r.Right - $r.Left), ($r.Bottom - $r.Top), $true)");
    argv_for = [x, y](const std::string& id) { return std::vector<std::string>{"xdotool", "windowmove", id, x, y}; };
  } else {  // close
    // CloseMainWindow asks the window to close, so the program can still prompt for unsaved work.
    // It is a .NET method of the process, so no Win class is compiled here.
    script = window_find_line(app) + "if ($p) { $p.CloseMainWindow()" + window_else(app);
    argv_for = [](const std::string& id) { return std::vector<std::string>{"wmctrl", "-i", "-c", id}; };
  }
  auto request = powershell_request(std::move(script));
  request.feature = "Window " + action;
  // This must agree with the argv built above: an action that runs xdotool has to be listed, or
  // the form would be offered without naming that program as needed.
  const bool uses_xdotool = action == "minimize" || action == "resize" || action == "move";
  if (uses_xdotool) {
    offer_in_process(request, true, {"wmctrl", "xdotool"}, window_form(app, argv_for));
  } else {
    offer_in_process(request, true, {"wmctrl"}, window_form(app, argv_for));
  }
  return run_desktop(call, request);
}

}  // namespace vexo::tools::os::desktop_tool
