// The Windows forms of the desktop resources, checked as text through a fake runner, and the answers the
// handler gives itself before anything runs.
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/fake_script_runner.hpp"
#include "support/temp_dir.hpp"
#include "tools/os/desktop_tool.hpp"
#include "tools/os/tool_result_print.hpp"

namespace vexo::tools::os::desktop_tool {
namespace {

using Json = nlohmann::json;

// The C# type that the click, double click, right click and drag scripts share. The closing "@ of
// a PowerShell here-string must stand at the start of its line, so the newline before it matters.
// Move and scroll declare smaller Mouse types of their own, which their rows spell out.
const std::string kMouseClass =
    "Add-Type @\"\nusing System; using System.Runtime.InteropServices;\npublic class Mouse {\n"
    "    [DllImport(\"user32.dll\")] public static extern bool SetCursorPos(int X, int Y);\n"
    "    [DllImport(\"user32.dll\")] public static extern void mouse_event(uint dwFlags, uint dx, uint dy, uint "
    "dwData, "
    "int dwExtraInfo);\n}\n\"@\n";

// Minimize and maximize share this declaration and differ only in the number passed to ShowWindow,
// 6 or 3.
const std::string kShowDeclaration =
    "[DllImport(\"user32.dll\")] public static extern bool ShowWindow(IntPtr hWnd, int nCmdShow);";

// Builds the expected text for a window action. The app name comes in twice because it lands in
// two kinds of PowerShell string: pattern inside single quotes, shown inside double quotes. Each
// must already be escaped for its place, as nothing is escaped here.
std::string window_script(const std::string& pattern, const std::string& shown, const std::string& declarations,
                          const std::string& statement) {
  // Select-Object -First 1 keeps a single process, so the statement can use $p as one object even
  // when several titles match. When no title matches, $p is empty and the else branch reports the
  // name.
  return "Add-Type @\"\nusing System; using System.Runtime.InteropServices;\npublic class Win { " + declarations +
         " }\n\"@\n$p = Get-Process | Where-Object { $_.MainWindowTitle -match '" + pattern +
         "' } | Select-Object -First 1\nif ($p) { " + statement + " } else { Write-Error \"Window '" + shown +
         "' not found\" }";
}

// Wraps keys in the one-line SendKeys script. The text goes between single quotes unchanged, so
// callers pass apostrophes already doubled.
std::string sendkeys(const std::string& keys) {
  return "$wsh = New-Object -ComObject WScript.Shell; $wsh.SendKeys('" + keys + "')";
}

// GoogleTest builds a new fixture for each test, so a test starts with an empty request list and a
// lock nobody holds. Within one test the tool and the runner are shared by all rows of a table.
class DesktopScriptsTest : public ::testing::Test {
 protected:
  // The Windows forms only: no display, so no Linux form is offered either.
  test::EnvGuard display_{"DISPLAY", std::nullopt};
  // Declared after display_, so DISPLAY is already cleared when the tool is constructed and is put
  // back only after the tool is gone.
  DesktopTool desktop_;
  test::FakeScriptRunner runner_;

  // The one script the call ran ("" when none ran).
  std::string script_of(const Json& input) {
    // The runner keeps the requests of earlier rows, so the count before the call is what tells a
    // new request from an old one.
    const auto before = runner_.requests().size();
    (void)handle(desktop_, input, runner_, {});
    const auto requests = runner_.requests();
    // Without this early return a call that ran nothing would be credited with the script of the
    // row before it.
    if (requests.size() == before) return "";
    // One call may start one script at most. The input is printed on failure because many rows
    // pass through this same line.
    EXPECT_EQ(requests.size(), before + 1) << input;
    const auto& command = requests.back().command;
    EXPECT_EQ(command.program, "powershell");
    EXPECT_EQ(command.args.size(), 3u);
    EXPECT_EQ(command.args[0], "-NoProfile");
    EXPECT_EQ(command.args[1], "-Command");
    // EXPECT_EQ records a failure and carries on, so the length is tested again before the third
    // argument, the script itself, is read.
    return command.args.size() == 3 ? command.args[2] : "";
  }
};

// Values are escaped by the string they land in. Inside single quotes an apostrophe is doubled,
// and so are U+2019 and U+201B, which PowerShell also reads as single quotes. Inside double quotes
// a backtick goes before a backtick, a dollar sign, a double quote and U+201E, while an apostrophe
// stays as it is. The label "Price $5's" shows both: 'Price $5''s' in the search condition and
// "Clicked: Price `$5's" in the message, where a bare $5 would be expanded as a variable.
TEST_F(DesktopScriptsTest, EveryScriptIsBuiltAsWrittenWithItsValuesEscaped) {
  struct Case {
    // A value of the wrong JSON type counts as absent and its default is used. The string "100"
    // for x gives 0, the floating-point width 1024.0 gives 800, and the number 5 as a title gives
    // 'Vexo'.
    Json input;
    // The full script, compared character by character, so a changed space or line break in a
    // builder fails its row.
    std::string script;
  };
  // Some rows show input that is left out or turned into something else. Paste sends ^v and
  // ignores its text, scroll ignores dx, and fill ignores the name. An empty voice drops the
  // SelectVoice line, and a rate of -5 drops the Rate line. A rate of 45 becomes 1, and 600
  // becomes 10, the highest Rate the synthesizer accepts. A space index of 2 repeats the
  // right-arrow hotkey twice, with a pause after each.
  const std::vector<Case> cases = {
      {{{"resource", "window"}, {"action", "list"}},
       "Get-Process | Where-Object { $_.MainWindowTitle -ne '' } | ForEach-Object { \"$($_.ProcessName) | "
       "$($_.MainWindowTitle) | $($_.Id)\" }"},
      {{{"resource", "window"}, {"action", "focus"}, {"app", "Bob's \u2019 `$\"\u201E"}},
       window_script("Bob''s \u2019\u2019 `$\"\u201E", "Bob's \u2019 ```$`\"`\u201E",
                     "[DllImport(\"user32.dll\")] public static extern bool SetForegroundWindow(IntPtr hWnd);",
                     "[Win]::SetForegroundWindow($p.MainWindowHandle)")},
      {{{"resource", "window"}, {"action", "minimize"}, {"app", "Notepad"}},
       window_script("Notepad", "Notepad", kShowDeclaration, "[Win]::ShowWindow($p.MainWindowHandle, 6)")},
      {{{"resource", "window"}, {"action", "maximize"}, {"app", "Notepad"}},
       window_script("Notepad", "Notepad", kShowDeclaration, "[Win]::ShowWindow($p.MainWindowHandle, 3)")},
      {{{"resource", "window"}, {"action", "resize"}, {"app", "x"}, {"width", 1024.0}},
       window_script("x", "x",
                     "[DllImport(\"user32.dll\")] public static extern bool MoveWindow(IntPtr hWnd, int X, int Y, int "
                     "nWidth, int nHeight, bool bRepaint);",
                     "[Win]::MoveWindow($p.MainWindowHandle, 0, 0, 800, 600, $true)")},
      {{{"resource", "window"}, {"action", "move"}, {"app", "x"}, {"x", -5}, {"y", "7"}},
       window_script("x", "x",
                     "[DllImport(\"user32.dll\")] public static extern bool MoveWindow(IntPtr hWnd, int X, int Y, int "
                     "nWidth, int nHeight, bool bRepaint);\n[DllImport(\"user32.dll\")] public static extern bool "
                     "GetWindowRect(IntPtr hWnd, out RECT lpRect);\n[StructLayout(LayoutKind.Sequential)] public "
                     "struct RECT { public int Left, Top, Right, Bottom; }",
                     "$r = New-Object Win+RECT; [Win]::GetWindowRect($p.MainWindowHandle, [ref]$r);\n"
                     "[Win]::MoveWindow($p.MainWindowHandle, -5, 0, ($r.Right - $r.Left), ($r.Bottom - $r.Top), "
                     "$true)")},
      {{{"resource", "window"}, {"action", "close"}, {"app", "O'Brien"}},
       "$p = Get-Process | Where-Object { $_.MainWindowTitle -match 'O''Brien' } | Select-Object -First 1\nif ($p) { "
       "$p.CloseMainWindow() } else { Write-Error \"Window 'O'Brien' not found\" }"},
      {{{"resource", "input"}, {"action", "click"}, {"x", "100"}, {"y", 20}},
       kMouseClass + "[Mouse]::SetCursorPos(0, 20)\n[Mouse]::mouse_event(0x0002, 0, 0, 0, 0)\n"
                     "[Mouse]::mouse_event(0x0004, 0, 0, 0, 0)"},
      {{{"resource", "input"}, {"action", "double_click"}, {"x", 1}, {"y", 2}},
       kMouseClass + "[Mouse]::SetCursorPos(1, 2)\n[Mouse]::mouse_event(0x0002, 0, 0, 0, 0); "
                     "[Mouse]::mouse_event(0x0004, 0, 0, 0, 0)\nStart-Sleep -Milliseconds 50\n"
                     "[Mouse]::mouse_event(0x0002, 0, 0, 0, 0); [Mouse]::mouse_event(0x0004, 0, 0, 0, 0)"},
      {{{"resource", "input"}, {"action", "right_click"}},
       kMouseClass + "[Mouse]::SetCursorPos(0, 0)\n[Mouse]::mouse_event(0x0008, 0, 0, 0, 0)\n"
                     "[Mouse]::mouse_event(0x0010, 0, 0, 0, 0)"},
      {{{"resource", "input"}, {"action", "drag"}, {"x", 1}, {"y", 2}, {"x2", 3}, {"y2", 4}},
       kMouseClass + "[Mouse]::SetCursorPos(1, 2)\n[Mouse]::mouse_event(0x0002, 0, 0, 0, 0)\nStart-Sleep "
                     "-Milliseconds 50\n[Mouse]::SetCursorPos(3, 4)\nStart-Sleep -Milliseconds 50\n"
                     "[Mouse]::mouse_event(0x0004, 0, 0, 0, 0)"},
      {{{"resource", "input"}, {"action", "move"}, {"x", 9}, {"y", 8}},
       "Add-Type @\"\nusing System; using System.Runtime.InteropServices;\npublic class Mouse { "
       "[DllImport(\"user32.dll\")] public static extern bool SetCursorPos(int X, int Y); }\n\"@\n"
       "[Mouse]::SetCursorPos(9, 8)"},
      // A downward scroll is negative: the wheel parameter is a signed int, the amount cut to its range.
      {{{"resource", "input"}, {"action", "scroll"}, {"dy", -2}, {"dx", 5}},
       "Add-Type @\"\nusing System; using System.Runtime.InteropServices;\npublic class Mouse { "
       "[DllImport(\"user32.dll\")] public static extern void mouse_event(uint dwFlags, uint dx, uint dy, int dwData, "
       "int dwExtraInfo); }\n\"@\n[Mouse]::mouse_event(0x0800, 0, 0, -240, 0)"},
      {{{"resource", "input"}, {"action", "type"}, {"text", "it's {x}+1"}}, sendkeys("it''s {x}+1")},
      {{{"resource", "input"}, {"action", "paste"}, {"text", "ignored"}}, sendkeys("^v")},
      {{{"resource", "clipboard"}, {"action", "read"}}, "Get-Clipboard"},
      {{{"resource", "clipboard"}, {"action", "write"}, {"text", "it's \u201Bx\u201B"}},
       "Set-Clipboard -Value 'it''s \u201B\u201Bx\u201B\u201B'"},
      {{{"resource", "clipboard"}, {"action", "clear"}}, "Set-Clipboard -Value $null"},
      {{{"resource", "notification"}, {"action", "send"}, {"message", "it's done"}, {"title", 5}},
       "if (Get-Module -ListAvailable -Name BurntToast) {\n    New-BurntToastNotification -Text 'Vexo', 'it''s "
       "done'\n} else {\n    Add-Type -AssemblyName System.Windows.Forms\n    $n = New-Object "
       "System.Windows.Forms.NotifyIcon\n    $n.Icon = [System.Drawing.SystemIcons]::Information\n    "
       "$n.BalloonTipTitle = 'Vexo'\n    $n.BalloonTipText = 'it''s done'\n    $n.Visible = $true\n    "
       "$n.ShowBalloonTip(5000)\n}"},
      {{{"resource", "notification"}, {"action", "alert"}, {"message", "Finished"}, {"title", "Build"}},
       "Add-Type -AssemblyName PresentationFramework\n[System.Windows.MessageBox]::Show('Finished', 'Build')"},
      {{{"resource", "space"}, {"action", "switch"}, {"index", 2}},
       "$wsh = New-Object -ComObject WScript.Shell; $wsh.SendKeys('^#{RIGHT}'); Start-Sleep -Milliseconds 200; "
       "$wsh.SendKeys('^#{RIGHT}'); Start-Sleep -Milliseconds 200; "},
      {{{"resource", "shortcut"}, {"action", "list"}},
       "Get-Command -CommandType Application,Script | Select-Object -First 50 Name, Source | Format-Table -AutoSize"},
      {{{"resource", "shortcut"}, {"action", "run"}, {"name", "notepad"}}, "& 'notepad'"},
      {{{"resource", "tts"}, {"action", "speak"}, {"text", "O'Brien"}, {"voice", "Zira"}, {"rate", 45}},
       "Add-Type -AssemblyName System.Speech\n$synth = New-Object System.Speech.Synthesis.SpeechSynthesizer\n"
       "$synth.SelectVoice('Zira')\n$synth.Rate = 1\n$synth.Speak('O''Brien')"},
      {{{"resource", "tts"}, {"action", "speak"}, {"text", "hi"}, {"voice", ""}, {"rate", -5}},
       "Add-Type -AssemblyName System.Speech\n$synth = New-Object System.Speech.Synthesis.SpeechSynthesizer\n"
       "$synth.Speak('hi')"},
      {{{"resource", "tts"}, {"action", "speak"}, {"text", "hi"}, {"rate", 600}},
       "Add-Type -AssemblyName System.Speech\n$synth = New-Object System.Speech.Synthesis.SpeechSynthesizer\n"
       "$synth.Rate = 10\n$synth.Speak('hi')"},
      {{{"resource", "ui"}, {"action", "click"}, {"label", "Price $5's"}},
       "Add-Type -AssemblyName UIAutomationClient\nAdd-Type -AssemblyName UIAutomationTypes\n$root = "
       "[System.Windows.Automation.AutomationElement]::RootElement\n$cond = New-Object "
       "System.Windows.Automation.PropertyCondition([System.Windows.Automation.AutomationElement]::NameProperty, "
       "'Price $5''s')\n$el = $root.FindFirst([System.Windows.Automation.TreeScope]::Descendants, $cond)\nif ($el) "
       "{\n    $pattern = $el.GetCurrentPattern([System.Windows.Automation.InvokePattern]::Pattern)\n    "
       "$pattern.Invoke()\n    \"Clicked: Price `$5's\"\n} else { \"Element 'Price `$5's' not found\" }"},
      {{{"resource", "ui"}, {"action", "find"}, {"role", "button"}},
       "Add-Type -AssemblyName UIAutomationClient\nAdd-Type -AssemblyName UIAutomationTypes\n$root = "
       "[System.Windows.Automation.AutomationElement]::RootElement\n$cond = "
       "[System.Windows.Automation.Condition]::TrueCondition\n$results = "
       "$root.FindAll([System.Windows.Automation.TreeScope]::Descendants, $cond)\nforeach ($e in $results) {\n    "
       "\"$($e.Current.ControlType.ProgrammaticName) | $($e.Current.Name) | $($e.Current.BoundingRectangle)\"\n}"},
      {{{"resource", "dialog"}, {"action", "dismiss"}}, sendkeys("{ESC}")},
      {{{"resource", "dialog"}, {"action", "fill"}, {"value", "a'b"}, {"name", "ignored"}},
       "Add-Type -AssemblyName UIAutomationClient\nAdd-Type -AssemblyName UIAutomationTypes\n$root = "
       "[System.Windows.Automation.AutomationElement]::RootElement\n$cond = New-Object "
       "System.Windows.Automation.PropertyCondition([System.Windows.Automation.AutomationElement]::"
       "ControlTypeProperty, [System.Windows.Automation.ControlType]::Edit)\n$el = "
       "$root.FindFirst([System.Windows.Automation.TreeScope]::Descendants, $cond)\nif ($el) { $p = "
       "$el.GetCurrentPattern([System.Windows.Automation.ValuePattern]::Pattern); $p.SetValue('a''b'); \"Field "
       "filled\" }\nelse { \"Text field not found\" }"},
      {{{"resource", "menu"}, {"action", "status"}},
       "$tray = New-Object -ComObject Shell.Application\n"
       "$tray.NameSpace('shell:::{05d7b0f4-2121-4eff-bf6b-ed3f69b894d9}').Items() | ForEach-Object { $_.Name }"},
  };
  // script_of returns "" when nothing ran, so a row that is refused by mistake fails here too.
  for (const auto& c : cases) EXPECT_EQ(script_of(c.input), c.script) << c.input;
}

// Press looks its key up without regard to case, and a name that is not found goes through as
// written. Hotkey splits its text at plus signs, trims the parts, and turns modifiers into the
// SendKeys prefixes ^ for ctrl, + for shift and % for alt.
TEST_F(DesktopScriptsTest, KeyNamesAndHotkeysBecomeSendKeysText) {
  struct Case {
    Json input;
    // The text between the SendKeys quotes, with apostrophes already doubled, since it is handed
    // to sendkeys() as it stands.
    std::string keys;
  };
  // "Ctrl + C" gives "^C": the modifier is matched in any case and the spaces go, but the key
  // keeps its capital. "command" adds nothing, so "command+shift+s" gives "+s", where the plus is
  // shift. A blank string gives empty keys and still runs a script, unlike a missing "keys", which
  // is refused.
  const std::vector<Case> cases = {
      {{{"resource", "input"}, {"action", "press"}, {"key", "Enter"}}, "{ENTER}"},
      {{{"resource", "input"}, {"action", "press"}, {"key", "RETURN"}}, "{ENTER}"},
      {{{"resource", "input"}, {"action", "press"}, {"key", "DELETE"}}, "{BACKSPACE}"},
      {{{"resource", "input"}, {"action", "press"}, {"key", "del"}}, "{DELETE}"},
      {{{"resource", "input"}, {"action", "press"}, {"key", "F6"}}, "F6"},
      {{{"resource", "input"}, {"action", "press"}, {"key", "space"}}, " "},
      {{{"resource", "input"}, {"action", "press"}, {"key", "it's"}}, "it''s"},
      {{{"resource", "input"}, {"action", "hotkey"}, {"keys", "ctrl+shift+s"}}, "^+s"},
      {{{"resource", "input"}, {"action", "hotkey"}, {"keys", "command+shift+s"}}, "+s"},
      {{{"resource", "input"}, {"action", "hotkey"}, {"keys", "Ctrl + C"}}, "^C"},
      {{{"resource", "input"}, {"action", "hotkey"}, {"keys", "alt+f4"}}, "%f4"},
      {{{"resource", "input"}, {"action", "hotkey"}, {"keys", "ctrl+"}}, "^"},
      {{{"resource", "input"}, {"action", "hotkey"}, {"keys", " "}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(script_of(c.input), sendkeys(c.keys)) << c.input;
}

// The amount ends up in an int parameter of the C# declaration, so a product outside the 32-bit
// range has to be cut to its nearest end.
TEST_F(DesktopScriptsTest, ScrollAmountsAreNotchesOfOneHundredTwentyCutToThirtyTwoBits) {
  struct Case {
    // Kept as Json rather than an integer so that one row can hold null, which stands for a call
    // without dy.
    Json dy;
    std::string amount;
  };
  // The limit lies between two neighbouring rows: 17895697 * 120 is 2147483640 and still fits,
  // while 17895698 * 120 is 2147483760 and is cut to 2147483647. The last row would overflow even
  // a 64-bit product, so multiplying first and cutting afterwards cannot give its answer.
  const std::vector<Case> cases = {
      {3, "360"},
      {-2, "-240"},
      {nullptr, "0"},
      {17895697, "2147483640"},
      {17895698, "2147483647"},
      {-9223372036854775807LL, "-2147483648"},
  };
  for (const auto& c : cases) {
    Json input = {{"resource", "input"}, {"action", "scroll"}};
    // The key is left out altogether for null, so that row checks the default of 0 and not how an
    // explicit null is read.
    if (!c.dy.is_null()) input["dy"] = c.dy;
    const std::string script = script_of(input);
    // Only the end of the script is compared. The declaration before it does not depend on the
    // amount and is covered by the scroll row of the full script table.
    EXPECT_TRUE(script.ends_with("[Mouse]::mouse_event(0x0800, 0, 0, " + c.amount + ", 0)")) << script;
  }
}

// Covers unknown names, missing parameters, values out of range and actions with no Windows form.
// The exact wording is compared, including the lists of choices, so adding a resource or an action
// means updating the matching row.
TEST_F(DesktopScriptsTest, RefusalsAreAnsweredBeforeAnythingRuns) {
  struct Case {
    Json input;
    std::string error;
  };
  // Resource and action names are case-sensitive, and a missing action is reported as ''. An empty
  // or non-string app counts as missing, and so does an index of 1.5. Missing parameters are
  // reported before lack of support: dock is_running asks for the app first and only then names
  // macOS. The index range applies to switch alone, since move_window with -3 gets past the index
  // check and is answered as unsupported.
  const std::vector<Case> cases = {
      {{{"resource", "Window"}, {"action", "list"}},
       "Unknown resource 'Window'. Use: window, input, clipboard, notification, capture, ui, menu, dialog, space, "
       "shortcut, tts, dock"},
      {{{"resource", "window"}}, "Unknown window action ''. Use: list, focus, minimize, maximize, resize, close, move"},
      {{{"resource", "window"}, {"action", "focus"}, {"app", ""}}, "'app' parameter required for focus"},
      {{{"resource", "window"}, {"action", "resize"}, {"app", 3}}, "'app' parameter required for resize"},
      {{{"resource", "input"}, {"action", "type"}}, "'text' parameter required for type"},
      {{{"resource", "input"}, {"action", "press"}}, "'key' parameter required for press"},
      {{{"resource", "input"}, {"action", "hotkey"}}, "'keys' parameter required for hotkey (e.g. 'command+shift+s')"},
      {{{"resource", "input"}, {"action", "tap"}},
       "Unknown input action 'tap'. Use: click, double_click, right_click, type, press, hotkey, move, scroll, drag, "
       "paste"},
      {{{"resource", "clipboard"}, {"action", "write"}}, "'text' parameter required for clipboard write"},
      {{{"resource", "clipboard"}, {"action", "copy"}}, "Unknown clipboard action 'copy'. Use: read, write, clear"},
      {{{"resource", "notification"}, {"action", "send"}}, "'message' parameter required for notification"},
      {{{"resource", "notification"}, {"action", "alert"}}, "'message' parameter required for alert"},
      {{{"resource", "notification"}, {"action", "x"}}, "Unknown notification action 'x'. Use: send, alert"},
      {{{"resource", "capture"}, {"action", "shot"}}, "Unknown capture action 'shot'. Use: screenshot, see"},
      {{{"resource", "capture"}, {"action", "Screenshot"}},
       "Unknown capture action 'Screenshot'. Use: screenshot, see"},
      {{{"resource", "space"}, {"action", "switch"}, {"index", 1.5}}, "'index' parameter required for space switch"},
      {{{"resource", "space"}, {"action", "switch"}, {"index", -1}}, "Space index must be positive"},
      {{{"resource", "space"}, {"action", "switch"}, {"index", 21}}, "Space index must be at most 20"},
      {{{"resource", "space"}, {"action", "move_window"}}, "'index' parameter required for space move_window"},
      {{{"resource", "space"}, {"action", "move_window"}, {"index", -3}},
       "Moving windows between virtual desktops requires Windows API (not available via PowerShell)"},
      {{{"resource", "space"}, {"action", "jump"}}, "Unknown space action 'jump'. Use: list, switch, move_window"},
      {{{"resource", "shortcut"}, {"action", "run"}}, "'name' parameter required for shortcut run"},
      {{{"resource", "shortcut"}, {"action", "x"}}, "Unknown shortcut action 'x'. Use: list, run"},
      {{{"resource", "tts"}, {"action", "speak"}}, "'text' parameter required for tts speak"},
      {{{"resource", "tts"}, {"action", "say"}}, "Unknown tts action 'say'. Use: speak"},
      {{{"resource", "dock"}, {"action", "badges"}}, "Dock badges are only available on macOS"},
      {{{"resource", "dock"}, {"action", "recent"}}, "Dock recent items are only available on macOS"},
      {{{"resource", "dock"}, {"action", "is_running"}}, "'app' parameter required for dock is_running"},
      {{{"resource", "dock"}, {"action", "is_running"}, {"app", "x"}}, "Dock is_running is only available on macOS"},
      {{{"resource", "dock"}, {"action", "x"}}, "Unknown dock action 'x'. Use: badges, recent, is_running"},
      {{{"resource", "ui"}, {"action", "tree"}}, "'app' parameter required for ui tree"},
      {{{"resource", "ui"}, {"action", "find"}}, "'label' or 'role' parameter required for ui find"},
      {{{"resource", "ui"}, {"action", "click"}}, "'label' parameter required for ui click"},
      {{{"resource", "ui"}, {"action", "get_value"}}, "'label' parameter required for ui get_value"},
      {{{"resource", "ui"}, {"action", "set_value"}, {"label", "x"}, {"value", ""}},
       "'label' and 'value' parameters required for ui set_value"},
      {{{"resource", "ui"}, {"action", "x"}},
       "Unknown ui action 'x'. Use: tree, find, click, get_value, set_value, list_apps"},
      {{{"resource", "menu"}, {"action", "list"}}, "'app' parameter required for menu list"},
      {{{"resource", "menu"}, {"action", "menus"}}, "'app' parameter required for menus"},
      {{{"resource", "menu"}, {"action", "menus"}, {"app", "x"}},
       "Menu enumeration on Windows requires UI Automation (use ui tree instead)"},
      {{{"resource", "menu"}, {"action", "click"}, {"app", "x"}},
       "'app' and 'name' parameters required for menu click"},
      {{{"resource", "menu"}, {"action", "click"}, {"app", "x"}, {"name", "y"}},
       "Menu click on Windows requires UI Automation (use ui click instead)"},
      {{{"resource", "menu"}, {"action", "click_status"}}, "'name' parameter required for click_status"},
      {{{"resource", "menu"}, {"action", "click_status"}, {"name", "y"}},
       "Status menu click on Windows is not supported"},
      {{{"resource", "menu"}, {"action", "x"}},
       "Unknown menu action 'x'. Use: list, menus, click, status, click_status"},
      {{{"resource", "dialog"}, {"action", "click"}}, "'name' parameter required for dialog click"},
      {{{"resource", "dialog"}, {"action", "fill"}}, "'value' parameter required for dialog fill"},
      {{{"resource", "dialog"}, {"action", "x"}}, "Unknown dialog action 'x'. Use: detect, list, click, fill, dismiss"},
  };
  // These rows call handle directly because script_of throws the result away, and here the result
  // is what counts.
  for (const auto& c : cases) {
    EXPECT_EQ(handle(desktop_, c.input, runner_, {}), ToolResult::error(c.error)) << c.input;
  }
  // The runner collects requests over the whole loop, so one check at the end covers every row.
  EXPECT_TRUE(runner_.requests().empty());
}

// Follows the temporary screenshot file through two failures: a script that succeeds but leaves no
// image, and a script that fails. In both cases the directory must be empty again afterwards.
TEST_F(DesktopScriptsTest, TheCaptureScriptSavesToAFreshPrivateFileThatIsGoneAfterwards) {
  test::TempDir temp;
  // Sends the temporary file into a directory of the test's own, which makes the start of its path
  // known and any leftover easy to see. Declared after temp, so TMPDIR is restored before the
  // directory object is destroyed.
  test::EnvGuard tmpdir("TMPDIR", temp.path().string());
  // Queues a successful run with no output, which takes the handler past the exit code check and
  // on to reading the image file.
  runner_.push_outcome(0, "");
  const ToolResult result = handle(desktop_, {{"resource", "capture"}, {"action", "screenshot"}}, runner_, {});
  // The fake wrote nothing into the file, so there is nothing to read.
  EXPECT_TRUE(result.is_error);
  // Only the start is compared, because the reason that follows is not fixed by this test.
  EXPECT_TRUE(result.content.starts_with("Failed to read screenshot: ")) << result.content;
  const auto requests = runner_.requests();
  // An ASSERT rather than an EXPECT, as the next line reads the first request and must not run on
  // an empty list.
  ASSERT_EQ(requests.size(), 1u);
  const std::string& script = requests[0].command.args.at(2);
  // The file name differs from call to call after "vexo-capture-", so the script is checked from
  // both ends around that part.
  const std::string prefix =
      "Add-Type -AssemblyName System.Windows.Forms\nAdd-Type -AssemblyName System.Drawing\n"
      "$screen = [System.Windows.Forms.Screen]::PrimaryScreen.Bounds\n$bmp = New-Object "
      "System.Drawing.Bitmap($screen.Width, $screen.Height)\n$g = "
      "[System.Drawing.Graphics]::FromImage($bmp)\n$g.CopyFromScreen($screen.Location, "
      "[System.Drawing.Point]::Empty, $screen.Size)\n$bmp.Save('" +
      (temp.path() / "vexo-capture-").string();
  EXPECT_TRUE(script.starts_with(prefix)) << script;
  EXPECT_TRUE(script.ends_with(".png')\n$g.Dispose()\n$bmp.Dispose()")) << script;
  // The file has to be removed even though reading the image ended in an error.
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));

  // A failing script: its error stream is the answer, and "see" adds nothing to a failure.
  runner_.push_outcome(1, "ignored", "no screen");
  // The answer takes only the error stream; the standard output "ignored" must not show up in it.
  EXPECT_EQ(handle(desktop_, {{"resource", "capture"}, {"action", "see"}}, runner_, {}),
            ToolResult::error("Screenshot failed: no screen"));
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

// A runner whose first run blocks until released, so a second call can be lined up behind it.
class GateRunner final : public platform::ScriptRunner {
 public:
  // The stop token is left unnamed and unused, so a blocked first run ends only through release().
  // The interface makes run const, which is why the members it changes are mutable.
  std::expected<platform::ScriptOutcome, platform::ScriptError> run(const platform::ScriptRequest& request,
                                                                    std::stop_token) const override {
    // One mutex guards the log and both flags. The wait below gives it up while blocked, so
    // another run could still enter and log its start, and an overlap would show in the order.
    std::unique_lock lock(mutex_);
    order_.push_back("start " + request.command.args.at(2));
    // True for the first run alone: entries are never removed, so any later run finds at least two
    // after adding its own start.
    if (order_.size() == 1) {
      started_ = true;
      changed_.notify_all();
      // The predicate makes an early release() harmless and keeps a spurious wake-up from opening
      // the gate.
      changed_.wait(lock, [&] { return released_; });
    }
    order_.push_back("end " + request.command.args.at(2));
    // A default outcome, which the handler reports as "OK" in the tests below.
    return platform::ScriptOutcome{};
  }
  // Returns once the first run is inside the runner, and at once if it already was, because
  // started_ stays set.
  void wait_started() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_; });
  }
  // Must be called before the first future goes out of scope, as the destructor of a std::async
  // future waits for its task. The flag stays set, so the gate opens for good.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Returns a copy taken under the mutex, so the caller can compare it while runs are still adding
  // entries.
  std::vector<std::string> order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::vector<std::string> order_;
  mutable bool started_ = false;
  bool released_ = false;
};

// Both calls share one DesktopTool and so one lock. The first is held inside the runner while the
// second is started, which makes the order certain rather than a matter of timing.
TEST_F(DesktopScriptsTest, TwoCallsRunOneAfterTheOther) {
  GateRunner runner;
  auto first = std::async(std::launch::async, [&] {
    return handle(desktop_, {{"resource", "clipboard"}, {"action", "read"}}, runner, {});
  });
  // Without this wait the second call could take the lock first, and the expected order would be
  // swapped.
  runner.wait_started();
  auto second = std::async(std::launch::async, [&] {
    return handle(desktop_, {{"resource", "clipboard"}, {"action", "clear"}}, runner, {});
  });
  // The second call waits for the lock, not inside the runner.
  for (int i = 0; i < 3000 && desktop_.lock().waiting() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above gives up after about 30 seconds, 3000 rounds of 10 ms. The count covers waiters
  // and not the holder, so it is 1 here. A failure is only recorded, and the release below still
  // runs.
  EXPECT_EQ(desktop_.lock().waiting(), 1u);
  runner.release();
  EXPECT_EQ(first.get(), ToolResult::ok("OK"));
  EXPECT_EQ(second.get(), ToolResult::ok("OK"));
  // If the runs overlapped, the start of the second would be logged before the end of the first.
  EXPECT_EQ(runner.order(),
            (std::vector<std::string>{"start Get-Clipboard", "end Get-Clipboard", "start Set-Clipboard -Value $null",
                                      "end Set-Clipboard -Value $null"}));
}

// A call stopped while it waits for the lock must return an error without reaching the runner, and
// must not stay counted as a waiter.
TEST_F(DesktopScriptsTest, AStoppedWaiterLeavesTheQueue) {
  GateRunner runner;
  auto first = std::async(std::launch::async, [&] {
    return handle(desktop_, {{"resource", "clipboard"}, {"action", "read"}}, runner, {});
  });
  runner.wait_started();
  std::stop_source stop;
  auto second = std::async(std::launch::async, [&] {
    return handle(desktop_, {{"resource", "clipboard"}, {"action", "clear"}}, runner, stop.get_token());
  });
  // The stop has to arrive while the second call is queued; sent earlier, it would test a call
  // that was stopped before it began to wait.
  for (int i = 0; i < 3000 && desktop_.lock().waiting() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop.request_stop();
  // The gate is still closed at this point, so get() can return only if the waiter gives up
  // without ever receiving the lock.
  EXPECT_TRUE(second.get().is_error);
  EXPECT_EQ(desktop_.lock().waiting(), 0u);
  // Opened only after the checks on the waiter, so the first call holds the lock throughout them.
  runner.release();
  EXPECT_EQ(first.get(), ToolResult::ok("OK"));
  // The two entries are the start and end of the first call; a second script would have added two
  // more.
  EXPECT_EQ(runner.order().size(), 2u);
}

// Needs no fixture, as both lookups depend on the key name alone. They ignore case but do not
// trim, and a name they do not know comes back unchanged.
TEST(DesktopKeyNamesTest, TheTableMapsToSendKeysAndKeysyms) {
  struct Case {
    std::string key;
    std::string sendkeys;
    std::string keysym;
  };
  // "delete" means the backspace key while "Del" means forward delete, in both columns. PageUp and
  // PageDown become Prior and Next, the X11 names for those keys. The leading space in " enter"
  // keeps it from matching, so both lookups return it as given.
  const std::vector<Case> cases = {
      {"Up", "{UP}", "Up"},
      {"ESC", "{ESC}", "Escape"},
      {"Return", "{ENTER}", "Return"},
      {"delete", "{BACKSPACE}", "BackSpace"},
      {"Del", "{DELETE}", "Delete"},
      {"PageUp", "{PGUP}", "Prior"},
      {"pagedown", "{PGDN}", "Next"},
      {"space", " ", "space"},
      {"F5", "{F5}", "F5"},
      {"F6", "F6", "F6"},
      {"a", "a", "a"},
      {" enter", " enter", " enter"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sendkeys_name(c.key), c.sendkeys) << c.key;
    EXPECT_EQ(x11_keysym(c.key), c.keysym) << c.key;
  }
}

}  // namespace
}  // namespace vexo::tools::os::desktop_tool
