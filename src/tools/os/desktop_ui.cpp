// The ui, menu and dialog resources: controls of other programs. Linux has no command-line tool that walks
// and drives the accessibility tree, so the automation actions are not available there.
#include "tools/os/desktop_resources.hpp"
#include "tools/os/linux_forms.hpp"
#include "tools/os/params.hpp"
#include "tools/os/window_list.hpp"

namespace vexo::tools::os::desktop_tool {
namespace {

// The common start of the automation scripts. It loads the assemblies and sets $root to the
// desktop element, which the fragments below use, so it has to come first in a script.
constexpr std::string_view kUiAssemblies =
    "Add-Type -AssemblyName UIAutomationClient\nAdd-Type -AssemblyName UIAutomationTypes\n$root = "
    "[System.Windows.Automation.AutomationElement]::RootElement\n";

// Extends the common start with $cond, which matches elements whose whole name equals the text,
// not a part of it. The text sits in a single-quoted PowerShell literal, hence ps_single.
std::string ui_name_preamble(const std::string& text) {
  return std::string(kUiAssemblies) +
         "$cond = New-Object "
         "System.Windows.Automation.PropertyCondition([System.Windows.Automation.AutomationElement]::NameProperty, '" +
         ps_single(text) + "')\n";
}

// Needs $root and $cond set before it and leaves the result in $el, which is $null when nothing
// matches; the scripts test it with if ($el). The search covers the whole desktop, so the first
// match may belong to any program.
constexpr std::string_view kUiFindFirst =
    "$el = $root.FindFirst([System.Windows.Automation.TreeScope]::Descendants, $cond)\n";

// Sets $cond itself and leaves the top-level windows in $windows: the Children scope looks only at
// direct children of the desktop element. It needs $root from kUiAssemblies.
constexpr std::string_view kUiWindowCondition =
    "$cond = New-Object "
    "System.Windows.Automation.PropertyCondition([System.Windows.Automation.AutomationElement]::ControlTypeProperty, "
    "[System.Windows.Automation.ControlType]::Window)\n$windows = "
    "$root.FindAll([System.Windows.Automation.TreeScope]::Children, $cond)\n";

// A script whose Linux form does not exist: the runner answers that the feature is not available.
ToolResult ui_script(const DesktopCall& call, std::string script, std::string feature) {
  auto request = powershell_request(std::move(script));
  request.feature = std::move(feature);
  return run_desktop(call, request);
}

}  // namespace

// Parameters are read up front and each action checks the ones it needs before it builds a script.
// The scripts report a missing element as plain output text, where the window scripts use
// Write-Error.
ToolResult ui(const DesktopCall& call) {
  const std::string app = text_param(call.input, "app");
  const std::string role = text_param(call.input, "role");
  const std::string label = text_param(call.input, "label");
  const std::string value = text_param(call.input, "value");
  const std::string& action = call.action;
  const std::string feature = "UI automation";
  if (action == "tree") {
    if (app.empty()) return ToolResult::error("'app' parameter required for ui tree");
    // The name goes in twice with different quoting: ps_single for the '...' literal of the
    // condition, ps_double for the message inside "...", where PowerShell would expand a $. The
    // helpers are not interchangeable. The application is looked up among the top-level elements
    // only, then its descendants are printed one per line as type, name and automation id.
    return ui_script(call,
                     ui_name_preamble(app) +
                         "$app = $root.FindFirst([System.Windows.Automation.TreeScope]::Children, $cond)\nif ($app) "
                         "{\n    $all = $app.FindAll([System.Windows.Automation.TreeScope]::Descendants, "
                         "[System.Windows.Automation.Condition]::TrueCondition)\n    foreach ($e in $all) {\n        "
                         "\"$($e.Current.ControlType.ProgrammaticName) | $($e.Current.Name) | "
                         "$($e.Current.AutomationId)\"\n    }\n} else { \"Application '" +
                         ps_double(app) + "' not found\" }",
                     feature);
  }
  if (action == "find") {
    if (label.empty() && role.empty()) return ToolResult::error("'label' or 'role' parameter required for ui find");
    // The condition is built here and not by ui_name_preamble because it must also work without a
    // label: an empty name in a PropertyCondition would match only elements with an empty name,
    // while TrueCondition matches them all.
    const std::string condition =
        label.empty() ? std::string("[System.Windows.Automation.Condition]::TrueCondition")
                      : "New-Object System.Windows.Automation.PropertyCondition([System.Windows.Automation."
                        "AutomationElement]::NameProperty, '" +
                            ps_single(label) + "')";
    // FindAll returns every match, where click and the value actions take the first one. No match
    // gives no lines at all, not a message.
    return ui_script(call,
                     std::string(kUiAssemblies) + "$cond = " + condition +
                         "\n$results = $root.FindAll([System.Windows.Automation.TreeScope]::Descendants, $cond)\n"
                         "foreach ($e in $results) {\n    \"$($e.Current.ControlType.ProgrammaticName) | "
                         "$($e.Current.Name) | $($e.Current.BoundingRectangle)\"\n}",
                     feature);
  }
  if (action == "click") {
    if (label.empty()) return ToolResult::error("'label' parameter required for ui click");
    // The element is invoked through its automation pattern, so no pointer is moved and no screen
    // position is needed.
    return ui_script(call,
                     ui_name_preamble(label) + std::string(kUiFindFirst) +
                         "if ($el) {\n    $pattern = "
                         "$el.GetCurrentPattern([System.Windows.Automation.InvokePattern]::Pattern)\n    "
                         "$pattern.Invoke()\n    \"Clicked: " +
                         ps_double(label) + "\"\n} else { \"Element '" + ps_double(label) + "' not found\" }",
                     feature);
  }
  if (action == "get_value") {
    if (label.empty()) return ToolResult::error("'label' parameter required for ui get_value");
    // GetCurrentPattern throws for an element without a value pattern; the catch then answers with
    // the element's name, so a plain text label still gives something useful.
    return ui_script(call,
                     ui_name_preamble(label) + std::string(kUiFindFirst) +
                         "if ($el) {\n    try { $p = "
                         "$el.GetCurrentPattern([System.Windows.Automation.ValuePattern]::Pattern); $p.Current.Value "
                         "}\n    catch { $el.Current.Name }\n} else { \"Element '" +
                         ps_double(label) + "' not found\" }",
                     feature);
  }
  if (action == "set_value") {
    // An empty value counts as missing, so this action cannot be used to clear a field.
    if (label.empty() || value.empty()) {
      return ToolResult::error("'label' and 'value' parameters required for ui set_value");
    }
    return ui_script(call,
                     ui_name_preamble(label) + std::string(kUiFindFirst) +
                         "if ($el) {\n    $p = "
                         "$el.GetCurrentPattern([System.Windows.Automation.ValuePattern]::Pattern)\n    $p.SetValue('" +
                         ps_single(value) + "')\n    \"Value set\"\n} else { \"Element '" + ps_double(label) +
                         "' not found\" }",
                     feature);
  }
  if (action == "list_apps") {
    // This action goes by processes with a window title and not by the automation tree. That is
    // why it can have a Linux form through wmctrl, and why it uses the feature name of the window
    // list instead of the one above.
    auto request = powershell_request(
        "Get-Process | Where-Object { $_.MainWindowTitle -ne '' } | Select-Object ProcessName, MainWindowTitle | "
        "Format-Table -AutoSize");
    request.feature = "Window list";
    offer_in_process(request, true, {"wmctrl"}, [](std::stop_token stop) { return titled_windows(false, stop); });
    return run_desktop(call, request);
  }
  return ToolResult::error("Unknown ui action '" + action +
                           "'. Use: tree, find, click, get_value, set_value, list_apps");
}

// Only list and status run a script. The other known actions check their parameters and then
// answer with a fixed error, so a missing parameter is reported before the unsupported action is.
ToolResult menu(const DesktopCall& call) {
  const std::string app = text_param(call.input, "app");
  const std::string name = text_param(call.input, "name");
  const std::string& action = call.action;
  if (action == "list") {
    if (app.empty()) return ToolResult::error("'app' parameter required for menu list");
    // The C# source is a PowerShell here-string: the opening mark must end its line and the
    // closing "@ must start one, so the line breaks around them have to stay. The app is matched
    // with -match, as a pattern that ignores case and may fit any part of the title.
    auto request = powershell_request(
        "Add-Type @\"\nusing System; using System.Runtime.InteropServices;\npublic class MenuHelper {\n    "
        "[DllImport(\"user32.dll\")] public static extern IntPtr GetMenu(IntPtr hWnd);\n    "
        "[DllImport(\"user32.dll\")] public static extern int GetMenuItemCount(IntPtr hMenu);\n    "
        "[DllImport(\"user32.dll\")] public static extern bool GetMenuItemInfo(IntPtr hMenu, uint uItem, bool "
        "fByPosition, ref MENUITEMINFO lpmii);\n    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Auto)]\n    "
        "public struct MENUITEMINFO {\n        public uint cbSize; public uint fMask; public uint fType; public uint "
        "fState;\n        public uint wID; public IntPtr hSubMenu; public IntPtr hbmpChecked; public IntPtr "
        "hbmpUnchecked;\n        public IntPtr dwItemData; public string dwTypeData; public uint cch; public IntPtr "
        "hbmpItem;\n    }\n}\n\"@\n$p = Get-Process | Where-Object { $_.MainWindowTitle -match '" +
        ps_single(app) +
        "' } | Select-Object -First 1\nif ($p) { \"Menu bar found for $($p.ProcessName)\" } else { \"App '" +
        ps_double(app) + "' not found\" }");
    request.feature = "Menu list";
    // Gives the same two answers as the script. A window that is not found is a done step with a
    // message, as the script also prints that as plain output; window_form treats the same case as
    // a failure.
    offer_in_process(request, true, {"wmctrl"}, [app](std::stop_token stop) {
      auto match = find_window(app, stop);
      // A failure means the search itself did not work, so it is passed on before the window is
      // looked at; otherwise it would be reported as "not found".
      if (match.failure) return std::move(*match.failure);
      if (!match.window) return done_step("App '" + app + "' not found");
      return done_step("Menu bar found for " + process_name(match.window->pid));
    });
    return run_desktop(call, request);
  }
  if (action == "menus") {
    if (app.empty()) return ToolResult::error("'app' parameter required for menus");
    return ToolResult::error("Menu enumeration on Windows requires UI Automation (use ui tree instead)");
  }
  if (action == "click") {
    if (app.empty() || name.empty()) return ToolResult::error("'app' and 'name' parameters required for menu click");
    return ToolResult::error("Menu click on Windows requires UI Automation (use ui click instead)");
  }
  if (action == "status") {
    // This uses no UI Automation, but it goes through ui_script because it has no Linux form
    // either; the feature name tells the user which function is unavailable.
    return ui_script(call,
                     "$tray = New-Object -ComObject Shell.Application\n$tray.NameSpace('shell:::{05d7b0f4-2121-4eff-"
                     "bf6b-ed3f69b894d9}').Items() | ForEach-Object { $_.Name }",
                     "Notification area listing");
  }
  if (action == "click_status") {
    if (name.empty()) return ToolResult::error("'name' parameter required for click_status");
    return ToolResult::error("Status menu click on Windows is not supported");
  }
  return ToolResult::error("Unknown menu action '" + action + "'. Use: list, menus, click, status, click_status");
}

// No parameter selects a dialog. detect and list go by the class names of top-level windows, while
// click and fill search the whole desktop for a name or a text field.
ToolResult dialog(const DesktopCall& call) {
  const std::string name = text_param(call.input, "name");
  const std::string value = text_param(call.input, "value");
  const std::string& action = call.action;
  const std::string feature = "Dialog automation";
  if (action == "detect") {
    // The array start @() matters: += then appends each name, where on an unset variable the
    // strings would run together, and Count is 0 when nothing matched. The class test is a
    // pattern, so either alternative may stand anywhere in the class name.
    return ui_script(call,
                     std::string(kUiAssemblies) + std::string(kUiWindowCondition) +
                         "$dialogs = @()\nforeach ($w in $windows) { if ($w.Current.ClassName -match "
                         "'Dialog|#32770') { $dialogs += $w.Current.Name } }\nif ($dialogs.Count -gt 0) { \"Dialogs: "
                         "$($dialogs -join ', ')\" } else { \"No dialog detected\" }",
                     feature);
  }
  if (action == "list") {
    // Prints the controls of each matching window without a line between windows. With no dialog
    // open the output is empty, so detect is the action that says so in words.
    return ui_script(call,
                     std::string(kUiAssemblies) + std::string(kUiWindowCondition) +
                         "foreach ($w in $windows) {\n    if ($w.Current.ClassName -match 'Dialog|#32770') {\n        "
                         "$children = $w.FindAll([System.Windows.Automation.TreeScope]::Descendants, "
                         "[System.Windows.Automation.Condition]::TrueCondition)\n        foreach ($c in $children) { "
                         "\"$($c.Current.ControlType.ProgrammaticName) | $($c.Current.Name)\" }\n    }\n}",
                     feature);
  }
  if (action == "click") {
    if (name.empty()) return ToolResult::error("'name' parameter required for dialog click");
    // The name is matched against elements of any control type; the word "Button" appears only in
    // the message.
    return ui_script(
        call,
        ui_name_preamble(name) + std::string(kUiFindFirst) +
            "if ($el) { $el.GetCurrentPattern([System.Windows.Automation.InvokePattern]::Pattern).Invoke(); "
            "\"Clicked: " +
            ps_double(name) + "\" }\nelse { \"Button '" + ps_double(name) + "' not found\" }",
        feature);
  }
  if (action == "fill") {
    if (value.empty()) return ToolResult::error("'value' parameter required for dialog fill");
    // Fields are found by control type and not by name, so the first text field in the search
    // order is filled. The condition must stand between the common start, which loads its types,
    // and kUiFindFirst, which uses $cond.
    return ui_script(call,
                     std::string(kUiAssemblies) +
                         "$cond = New-Object "
                         "System.Windows.Automation.PropertyCondition([System.Windows.Automation.AutomationElement]::"
                         "ControlTypeProperty, [System.Windows.Automation.ControlType]::Edit)\n" +
                         std::string(kUiFindFirst) +
                         "if ($el) { $p = $el.GetCurrentPattern([System.Windows.Automation.ValuePattern]::Pattern); "
                         "$p.SetValue('" +
                         ps_single(value) + "'); \"Field filled\" }\nelse { \"Text field not found\" }",
                     feature);
  }
  if (action == "dismiss") {
    // Escape goes to whatever has the keyboard focus, and no dialog is looked for first. As a
    // plain key stroke it has an xdotool counterpart, unlike the other dialog actions.
    auto request = powershell_request("$wsh = New-Object -ComObject WScript.Shell; $wsh.SendKeys('{ESC}')");
    request.feature = "Keyboard input";
    offer_x11_command(request, {"xdotool", "key", "Escape"});
    return run_desktop(call, request);
  }
  return ToolResult::error("Unknown dialog action '" + action + "'. Use: detect, list, click, fill, dismiss");
}

}  // namespace vexo::tools::os::desktop_tool
