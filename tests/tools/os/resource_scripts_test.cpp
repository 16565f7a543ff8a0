// The Windows forms of the app, settings, music and keychain resources, checked through a fake runner,
// and the answers those handlers give themselves.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_script_runner.hpp"
#include "support/temp_dir.hpp"
#include "tools/os/app_tool.hpp"
#include "tools/os/keychain_tool.hpp"
#include "tools/os/music_tool.hpp"
#include "tools/os/os_tool.hpp"
#include "tools/os/settings_tool.hpp"
#include "tools/os/tool_result_print.hpp"

namespace vexo::tools::os {
namespace {

using Json = nlohmann::json;
using Handler = ToolResult (*)(const Json&, const platform::ScriptRunner&, std::stop_token);

// The whole script travels as one argument, the third, so its spaces and quotes are never split.
// The volume test relies on that position when it reads args[2].
platform::ScriptCommand ps(std::string script) { return {"powershell", {"-NoProfile", "-Command", std::move(script)}}; }

// The handler is a plain function pointer, so one table can mix resources; anything with the same
// three parameters fits, including the settings wrapper below.
struct RunCase {
  Handler handler;
  Json input;
  std::vector<platform::ScriptCommand> commands;  // every command run, in order
};

// The guard is given no value for DISPLAY. As gtest builds a new fixture for each test, it is in
// place before the body starts and goes away after the body ends.
class ResourceScriptsTest : public ::testing::Test {
 protected:
  test::EnvGuard display_{"DISPLAY", std::nullopt};
};

// The settings handler expects the rewritten form, with the setting as resource and get, set or
// trigger as action. Rewriting here lets the tables hold input as a caller would write it, and
// covers both steps together.
ToolResult settings(const Json& input, const platform::ScriptRunner& runner, std::stop_token stop) {
  return settings_tool::handle(settings_input(input), runner, stop);
}

TEST_F(ResourceScriptsTest, EveryActionRunsItsCommandAsWritten) {
  // Shared opening of the activate and hide scripts. The line breaks matter: a PowerShell
  // here-string must open at the end of a line and close at the start of one. The frontmost script
  // needs System.Text as well, so it is spelled out in full.
  const std::string user32_head =
      "Add-Type @\"\nusing System;\nusing System.Runtime.InteropServices;\npublic class WinAPI {\n    "
      "[DllImport(\"user32.dll\")] ";
  // Scripts are compared character by character, spacing included. Names placed in a script have
  // their single quotes doubled, so O'Brien becomes 'O''Brien'. The cmdkey values are separate
  // arguments and need no quoting, even with spaces. Parameters an action does not use leave no
  // trace: the app given to list, the password given to get. Keychain find lists everything, since
  // the label is applied to the output afterwards. For volume 7, the script first presses one key
  // 50 times, enough to cross the whole range at two points a press, then the other 3 times.
  const std::vector<RunCase> cases = {
      {app_tool::handle,
       {{"action", "list"}, {"app", "ignored"}},
       {ps("Get-Process | Where-Object { $_.MainWindowTitle -ne '' } | Select-Object -Property Name, MainWindowTitle | "
           "Format-Table -AutoSize")}},
      {app_tool::handle, {{"action", "launch"}, {"app", "O'Brien"}}, {ps("Start-Process 'O''Brien'")}},
      {app_tool::handle,
       {{"action", "quit"}, {"app", "it's"}},
       {ps("$procs = Get-Process -Name 'it''s' -ErrorAction SilentlyContinue; if ($procs) { $procs | ForEach-Object { "
           "$_.CloseMainWindow() | Out-Null }; 'Quit signal sent' } else { 'No process found with name: it''s' }")}},
      {app_tool::handle,
       {{"action", "activate"}, {"app", "x"}},
       {ps(user32_head +
           "public static extern bool SetForegroundWindow(IntPtr hWnd);\n}\n\"@\n$proc = Get-Process -Name 'x' "
           "-ErrorAction SilentlyContinue | Select-Object -First 1;\nif ($proc) { "
           "[WinAPI]::SetForegroundWindow($proc.MainWindowHandle) | Out-Null; 'Activated' }\nelse { 'No process found "
           "with name: x' }")}},
      {app_tool::handle,
       {{"action", "hide"}, {"app", "x"}},
       {ps(user32_head +
           "public static extern bool ShowWindow(IntPtr hWnd, int nCmdShow);\n}\n\"@\n$proc = Get-Process -Name 'x' "
           "-ErrorAction SilentlyContinue | Select-Object -First 1;\nif ($proc) { [WinAPI]::ShowWindow($proc."
           "MainWindowHandle, 0) | Out-Null; 'Hidden' }\nelse { 'No process found with name: x' }")}},
      {app_tool::handle,
       {{"action", "info"}, {"app", "x"}},
       {ps("$proc = Get-Process -Name 'x' -ErrorAction SilentlyContinue | Select-Object -First 1;\nif ($proc) { $proc "
           "| Select-Object Name, Id, CPU, WorkingSet64, MainWindowTitle, Path, StartTime | Format-List }\nelse { 'No "
           "process found with name: x' }")}},
      {app_tool::handle,
       {{"action", "frontmost"}},
       {ps("\nAdd-Type @\"\nusing System;\nusing System.Runtime.InteropServices;\nusing System.Text;\npublic class "
           "WinAPI {\n    [DllImport(\"user32.dll\")] public static extern IntPtr GetForegroundWindow();\n    "
           "[DllImport(\"user32.dll\")] public static extern int GetWindowText(IntPtr hWnd, StringBuilder text, int "
           "count);\n}\n\"@\n$hwnd = [WinAPI]::GetForegroundWindow()\n$sb = New-Object System.Text.StringBuilder "
           "256\n[WinAPI]::GetWindowText($hwnd, $sb, 256) | Out-Null\n$sb.ToString()\n")}},
      {music_tool::handle,
       {{"action", "status"}},
       {ps("Get-Process | Where-Object { $_.MainWindowTitle -match 'Spotify|Music|Media' } | Select-Object -Property "
           "ProcessName, MainWindowTitle | Format-List")}},
      {keychain_tool::handle,
       {{"action", "get"}, {"service", "my service"}, {"password", "pw"}},
       {{"cmdkey", {"/list:my service"}}}},
      {keychain_tool::handle,
       {{"action", "add"}, {"service", "s"}, {"account", "a"}, {"password", "p w"}},
       {{"cmdkey", {"/add:s", "/user:a", "/pass:p w"}}}},
      {keychain_tool::handle, {{"action", "delete"}, {"service", "s"}}, {{"cmdkey", {"/delete:s"}}}},
      {keychain_tool::handle, {{"action", "find"}, {"label", "s"}}, {{"cmdkey", {"/list"}}}},
      // The level: an integer or a decimal text, else 50; clamped to 0..100; the script presses up level / 2 times.
      {settings,
       {{"action", "volume"}, {"value", 7}},
       {ps("$obj = New-Object -ComObject WScript.Shell; for ($i=0; $i -lt 50; $i++) { $obj.SendKeys([char]174) }; "
           "$target = 3; for ($i=0; $i -lt $target; $i++) { $obj.SendKeys([char]175) }")}},
      {settings,
       {{"action", "brightness"}, {"value", "250"}},
       {ps("(Get-WmiObject -Namespace root/WMI -Class WmiMonitorBrightnessMethods).WmiSetBrightness(1, 100)")}},
      {settings,
       {{"action", "brightness"}},
       {ps("(Get-WmiObject -Namespace root/WMI -Class WmiMonitorBrightness).CurrentBrightness")}},
      {settings, {{"action", "wifi"}}, {{"netsh", {"wlan", "show", "interfaces"}}}},
      {settings, {{"action", "sleep"}}, {{"cmd", {"/C", "rundll32.exe powrprof.dll,SetSuspendState 0,1,0"}}}},
      {settings, {{"action", "lock"}}, {{"rundll32.exe", {"user32.dll,LockWorkStation"}}}},
      {settings, {{"action", "unmute"}}, {ps("$obj = New-Object -ComObject WScript.Shell; $obj.SendKeys([char]173)")}},
      {settings,
       {{"action", "battery"}},
       {ps("Get-WmiObject Win32_Battery | Select-Object -Property EstimatedChargeRemaining, BatteryStatus | "
           "Format-List")}},
      {settings,
       {{"action", "info"}},
       {ps("\n$os = Get-WmiObject Win32_OperatingSystem\n$cpu = Get-WmiObject Win32_Processor\n$mem = "
           "[math]::Round($os.TotalVisibleMemorySize / 1MB, 1)\n$hostname = $env:COMPUTERNAME\n$uptime = (Get-Date) "
           "- (Get-CimInstance -ClassName Win32_OperatingSystem).LastBootUpTime\n\"Hostname: $hostname\"\n\"Windows: "
           "$($os.Caption) $($os.Version)\"\n\"CPU: $($cpu.Name)\"\n\"Memory: $mem GB\"\n\"Uptime: "
           "$($uptime.Days)d $($uptime.Hours)h $($uptime.Minutes)m\"\n")}},
  };
  for (const auto& c : cases) {
    test::FakeScriptRunner runner;
    // One successful outcome is enough, as each row here expects a single command. The text does
    // not matter, because the handler's result is dropped.
    runner.push_outcome(0, "listing");
    (void)c.handler(c.input, runner, {});
    std::vector<platform::ScriptCommand> commands;
    for (const auto& request : runner.requests()) commands.push_back(request.command);
    // Comparing whole lists also fixes the number of commands, so an extra or missing run fails as
    // well as a changed one.
    EXPECT_EQ(commands, c.commands) << c.input;
  }
}

TEST_F(ResourceScriptsTest, VolumeLevelsAreReadLeniently) {
  struct Case {
    Json value;
    std::string presses;
  };
  // The level is halved with the remainder dropped, so 7 gives 3 and 99 gives 49. Clamping comes
  // first: 250 becomes 100 and gives 50, and -3 becomes 0. Null, the float 40.0 and the text 4x
  // are not accepted as levels and fall back to 50, which gives 25; the text 40 is accepted and
  // gives 20.
  const std::vector<Case> cases = {{nullptr, "25"}, {7, "3"},     {250, "50"},  {-3, "0"},
                                   {"40", "20"},    {40.0, "25"}, {"4x", "25"}, {99, "49"}};
  for (const auto& c : cases) {
    test::FakeScriptRunner runner;
    Json input = {{"action", "volume"}};
    input["value"] = c.value;  // null is present too: the rewrite gives "set"
    (void)settings(input, runner, {});
    // An assert rather than an expect, because the next line indexes the first request. A failure
    // here also ends the test for the remaining rows.
    ASSERT_EQ(runner.requests().size(), 1u) << c.value;
    // The closing semicolon makes the match exact; without it an expected 3 would also be found in
    // 30.
    EXPECT_NE(runner.requests()[0].command.args[2].find("$target = " + c.presses + ";"), std::string::npos) << c.value;
  }
}

TEST_F(ResourceScriptsTest, WifiAndDarkModeReadTheStateThenSwitch) {
  const std::string theme = "HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  // If the value does not exist, SilentlyContinue leaves the output empty, which the handler takes
  // as dark mode off. Only the apps value is read, although a switch writes both.
  const std::string read_theme = "Get-ItemProperty -Path '" + theme +
                                 "' -Name AppsUseLightTheme -ErrorAction SilentlyContinue | Select-Object "
                                 "-ExpandProperty AppsUseLightTheme";
  // The value means light, so it runs opposite to dark mode: 0 turns dark on and 1 turns it off.
  // Apps and system are set in one command, so a switch uses up a single outcome.
  const auto write_theme = [&](int v) {
    const std::string value = std::to_string(v);
    return ps("Set-ItemProperty -Path '" + theme + "' -Name AppsUseLightTheme -Value " + value +
              " -Force; Set-ItemProperty -Path '" + theme + "' -Name SystemUsesLightTheme -Value " + value + " -Force");
  };
  const std::string adapter_query =
      "Get-NetAdapter -Physical | Where-Object { $_.InterfaceDescription -match 'Wireless|Wi-Fi|WiFi' } | "
      "Select-Object -First 1 -ExpandProperty Name";
  struct Case {
    Json input;
    // Each outcome is exit code, standard output, standard error, listed in the order the
    // handler's commands will use them.
    std::vector<platform::ScriptOutcome> outcomes;
    std::vector<platform::ScriptCommand> commands;
    ToolResult result;
  };
  // A switch reads the state first and writes only when something must change: darkmode on with 0
  // already stored stops after the read. Toggle from an empty read counts as off, so it writes 0.
  // For Wi-Fi the adapter name is looked up first, and an empty answer ends the call. The name
  // loses its newline and has its quote doubled before reuse. Status is compared by exact case: Up
  // with on just shows the interfaces, while lowercase up is not taken as enabled, so
  // Enable-NetAdapter runs.
  const std::vector<Case> cases = {
      {{{"action", "darkmode"}}, {{0, "0\n", ""}}, {ps(read_theme)}, ToolResult::ok("Dark mode: ON")},
      {{{"action", "darkmode"}}, {{0, "", ""}}, {ps(read_theme)}, ToolResult::ok("Dark mode: OFF")},
      {{{"action", "darkmode"}, {"value", "toggle"}},
       {{0, "", ""}, {0, "", ""}},
       {ps(read_theme), write_theme(0)},
       ToolResult::ok("Dark mode enabled")},
      {{{"action", "darkmode"}, {"value", "on"}}, {{0, "0", ""}}, {ps(read_theme)}, ToolResult::ok("Dark mode: ON")},
      {{{"action", "darkmode"}, {"value", false}},
       {{0, "0", ""}, {0, "", ""}},
       {ps(read_theme), write_theme(1)},
       ToolResult::ok("Dark mode disabled")},
      // A failed write is a failure, not "enabled".
      {{{"action", "darkmode"}, {"value", "on"}},
       {{0, "1", ""}, {1, "", "denied"}},
       {ps(read_theme), write_theme(0)},
       ToolResult::error("Failed to set dark mode: \ndenied")},
      {{{"action", "wifi"}, {"value", "toggle"}},
       {{0, "", ""}},
       {ps(adapter_query)},
       ToolResult::error("No Wi-Fi adapter found")},
      {{{"action", "wifi"}, {"value", "x"}},
       {{0, "Bob's Wi-Fi\n", ""}, {0, "Up", ""}, {0, "", ""}},
       {ps(adapter_query), ps("(Get-NetAdapter -Name 'Bob''s Wi-Fi').Status"),
        ps("Disable-NetAdapter -Name 'Bob''s Wi-Fi' -Confirm:$false")},
       ToolResult::ok("OK")},
      {{{"action", "wifi"}, {"value", true}},
       {{0, "w", ""}, {0, "up", ""}, {0, "", ""}},
       {ps(adapter_query), ps("(Get-NetAdapter -Name 'w').Status"), ps("Enable-NetAdapter -Name 'w' -Confirm:$false")},
       ToolResult::ok("OK")},
      {{{"action", "wifi"}, {"value", "on"}},
       {{0, "w", ""}, {0, "Up", ""}, {0, "connected", ""}},
       {ps(adapter_query), ps("(Get-NetAdapter -Name 'w').Status"), {"netsh", {"wlan", "show", "interfaces"}}},
       ToolResult::ok("connected")},
  };
  for (const auto& c : cases) {
    test::FakeScriptRunner runner;
    for (const auto& outcome : c.outcomes) runner.push(outcome);
    EXPECT_EQ(settings(c.input, runner, {}), c.result) << c.input;
    // Requests are read after the call above, since the runner records them as the handler works.
    std::vector<platform::ScriptCommand> commands;
    for (const auto& request : runner.requests()) commands.push_back(request.command);
    EXPECT_EQ(commands, c.commands) << c.input;
  }
}

TEST_F(ResourceScriptsTest, OwnAnswersComeBeforeAnythingRuns) {
  struct Case {
    Handler handler;
    Json input;
    ToolResult result;
  };
  // A parameter of the wrong type counts as missing, as with app 3, query 3 and password 5.
  // Keychain add checks service, then account, then password, and names the first one absent.
  // Music search asks for its query before saying that search is unsupported. Settings errors
  // speak of an unknown resource because the rewrite has moved the action there, so nope and
  // status are both reported that way. Reading the volume is a normal answer, not an error.
  const std::vector<Case> cases = {
      {app_tool::handle, {{"action", "launch"}, {"app", 3}}, ToolResult::error("'app' parameter required for launch")},
      {app_tool::handle, {{"action", "info"}}, ToolResult::error("'app' parameter required for info")},
      {app_tool::handle,
       {{"action", "Launch"}},
       ToolResult::error(
           "Unknown action 'Launch'. Use: list, launch, quit, quit_all, activate, hide, info, frontmost")},
      {music_tool::handle,
       {{"action", "volume"}, {"value", 3}},
       ToolResult::error("Media control on Windows requires a supported media player running")},
      {music_tool::handle,
       {{"action", "playlists"}},
       ToolResult::error("Playlist listing is not supported on Windows")},
      {music_tool::handle,
       {{"action", "search"}, {"query", 3}},
       ToolResult::error("query is required for search action")},
      {music_tool::handle,
       {{"action", "search"}, {"query", "x"}},
       ToolResult::error("Music library search is not supported on Windows")},
      {keychain_tool::handle,
       {{"action", "add"}, {"service", "s"}, {"account", "a"}, {"password", 5}},
       ToolResult::error("'password' is required for add action")},
      {keychain_tool::handle,
       {{"action", "add"}, {"service", "s"}},
       ToolResult::error("'account' is required for add action")},
      {keychain_tool::handle, {{"action", "delete"}}, ToolResult::error("'service' is required for delete action")},
      {keychain_tool::handle, {{"action", "find"}}, ToolResult::error("'label' is required for find action")},
      {keychain_tool::handle, {{"action", ""}}, ToolResult::error("Unknown action ''. Use: get, find, add, delete")},
      {settings,
       {{"action", "bluetooth"}, {"value", 1}},
       ToolResult::error("Bluetooth control is not supported on Windows")},
      {settings, {{"action", "volume"}}, ToolResult::ok("Volume get not supported \u2014 use set to change.")},
      {settings,
       {{"action", "nope"}},
       ToolResult::error("Unknown resource 'nope'. Use: volume, brightness, wifi, bluetooth, battery, darkmode, sleep, "
                         "lock, info, mute, unmute")},
      {settings,
       {{"action", "status"}},
       ToolResult::error("Unknown resource 'status'. Use: volume, brightness, wifi, bluetooth, battery, darkmode, "
                         "sleep, lock, info, mute, unmute")},
  };
  for (const auto& c : cases) {
    test::FakeScriptRunner runner;
    EXPECT_EQ(c.handler(c.input, runner, {}), c.result) << c.input;
    // A matching message is not enough: the handler must have answered without starting any
    // command.
    EXPECT_TRUE(runner.requests().empty()) << c.input;
  }
}

TEST_F(ResourceScriptsTest, RunAnswersAreShapedByTheirResource) {
  struct Case {
    Handler handler;
    Json input;
    platform::ScriptOutcome outcome;
    ToolResult result;
  };
  // Exit code 0 is not always success: keychain get with blank output becomes an error. Find
  // ignores case, so MAIL keeps both mymail and MAIL2; it drops carriage returns, keeps the indent
  // and joins the lines without a final newline. A failed find reports only the trimmed error
  // text, leaving out the printed "out", whereas a failed brightness change joins output and error
  // with a newline, hence the break before "no monitor". Successful brightness replaces True with
  // its own sentence, and an empty music status becomes OK.
  const std::vector<Case> cases = {
      {keychain_tool::handle,
       {{"action", "get"}, {"service", "s"}},
       {0, "  \n", ""},
       ToolResult::error("No credential found for target 's'")},
      {keychain_tool::handle, {{"action", "get"}, {"service", "s"}}, {0, "Target: s", ""}, ToolResult::ok("Target: s")},
      {keychain_tool::handle,
       {{"action", "find"}, {"label", "MAIL"}},
       {0, "Currently stored credentials:\r\n\r\n    Target: mymail\r\n    User: me\r\n    Target: MAIL2\n", ""},
       ToolResult::ok("    Target: mymail\n    Target: MAIL2")},
      {keychain_tool::handle,
       {{"action", "find"}, {"label", "zzz"}},
       {0, "Target: a\n", ""},
       ToolResult::error("No credentials found matching 'zzz'")},
      {keychain_tool::handle,
       {{"action", "find"}, {"label", "a"}},
       {1, "out", " broken \n"},
       ToolResult::error("Failed to list credentials: broken")},
      {settings,
       {{"action", "brightness"}, {"value", 30}},
       {1, "", "no monitor"},
       ToolResult::error("Failed to set brightness (may not work on desktop monitors): \nno monitor")},
      {settings, {{"action", "brightness"}, {"value", 30}}, {0, "True", ""}, ToolResult::ok("Brightness set to 30%")},
      {music_tool::handle, {{"action", "status"}}, {0, "", ""}, ToolResult::ok("OK")},
  };
  for (const auto& c : cases) {
    test::FakeScriptRunner runner;
    // A single outcome is queued for each row, so the result is shaped from that one run.
    runner.push(c.outcome);
    EXPECT_EQ(c.handler(c.input, runner, {}), c.result) << c.input;
  }
}

}  // namespace
}  // namespace vexo::tools::os
