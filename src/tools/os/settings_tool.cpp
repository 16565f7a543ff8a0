/*
 * Maps a setting and its action to a request that carries a Windows command or script and, beside
 * it, a Linux counterpart, and passes it to the script runner. Simple settings are one request
 * whose result is returned, at times reworded. Wi-Fi and dark mode first run a request that reads
 * the current state, because toggling and skipping a needless change both depend on it. The Linux
 * forms of those reads answer in the words of the Windows scripts, so the code after them compares
 * one set of values.
 */
#include "tools/os/settings_tool.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "tools/os/command_result.hpp"
#include "tools/os/linux_forms.hpp"
#include "tools/os/params.hpp"
#include "tools/os/system_facts.hpp"

namespace vexo::tools::os::settings_tool {
namespace {

constexpr std::string_view kThemePath = "HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr std::string_view kColorScheme = "org.gnome.desktop.interface";

// The level of "value": an integer, or a decimal text of one (models often send "40"); 50 otherwise;
// clamped to 0..100.
std::int64_t settings_level(const nlohmann::json& input) {
  std::optional<std::int64_t> level = int_param(input, "value");
  if (!level) {
    const std::string text = text_param(input, "value");
    std::int64_t parsed = 0;
    const char* begin = text.data();
    // std::from_chars does not accept a leading plus, so "+40" is parsed from the 4.
    if (!text.empty() && text.front() == '+') ++begin;
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), parsed);
    // The whole text must be a number: "40%" stops before its end and leaves the default of 50, as
    // do digits too large for 64 bits.
    if (!text.empty() && error == std::errc() && end == text.data() + text.size()) level = parsed;
  }
  // Out-of-range levels are pulled in rather than refused: 250 becomes 100 and -5 becomes 0.
  return std::clamp<std::int64_t>(level.value_or(50), 0, 100);
}

// The state that "value" names for a switch: on, off, or nothing (toggle).
std::optional<bool> settings_wanted_state(const nlohmann::json& input) {
  // The key is tested first because operator[] on a const object requires it to exist.
  if (!input.is_object() || !input.contains("value")) return std::nullopt;
  const auto& value = input["value"];
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) {
    const std::string text = common::text::to_lower(common::text::trim(value.get<std::string>()));
    if (text == "on" || text == "true") return true;
    if (text == "off" || text == "false") return false;
  }
  // Numbers, null and other words end here too, so callers treat them like a missing value.
  return std::nullopt;
}

platform::ScriptRequest settings_script(std::string script, std::string feature) {
  auto request = powershell_request(std::move(script));
  request.feature = std::move(feature);
  return request;
}

platform::ScriptRequest settings_program(std::string program, std::vector<std::string> args, std::string feature) {
  platform::ScriptRequest request;
  request.command = {std::move(program), std::move(args)};
  request.feature = std::move(feature);
  return request;
}

std::string settings_text(const platform::ScriptOutcome& outcome) {
  // Trimmed because command output normally ends in a line break and callers compare the text
  // exactly, with "Up" or "0" for instance.
  return std::string(common::text::trim(common::text::to_utf8_lossy(outcome.out)));
}

// ---- Wi-Fi ----

platform::ScriptRequest wifi_status_request() {
  auto request = settings_program("netsh", {"wlan", "show", "interfaces"}, "Wi-Fi");
  offer_command(request, {"nmcli", "radio", "wifi"});
  return request;
}

// Works in three runs: find the adapter's name, read whether it is up, then switch it. An empty
// `wanted` means toggle.
ToolResult wifi_switch(std::optional<bool> wanted, const platform::ScriptRunner& runner, std::stop_token stop) {
  auto adapter_request = settings_script(
      "Get-NetAdapter -Physical | Where-Object { $_.InterfaceDescription -match 'Wireless|Wi-Fi|WiFi' } | "
      "Select-Object -First 1 -ExpandProperty Name",
      "Wi-Fi");
  offer_in_process(adapter_request, false, {"nmcli"}, [](std::stop_token s) {
    auto devices = run_program({"nmcli", "-t", "-f", "TYPE,DEVICE", "device"}, {}, s);
    // No device becomes an empty text, which is reported below as a missing adapter, just like a
    // Windows script that prints nothing.
    return done_step(nmcli_wifi_device(common::text::to_utf8_lossy(devices.out)).value_or(""));
  });
  const auto adapter_run = runner.run(adapter_request, stop);
  if (!adapter_run) return ToolResult::error("Failed to find Wi-Fi adapter: " + adapter_run.error().text);
  const std::string adapter = settings_text(*adapter_run);
  if (adapter.empty()) return ToolResult::error("No Wi-Fi adapter found");

  // The name lands inside a single-quoted PowerShell string, hence ps_single here and in the
  // switching script.
  auto state_request = settings_script("(Get-NetAdapter -Name '" + ps_single(adapter) + "').Status", "Wi-Fi");
  offer_in_process(state_request, false, {"nmcli"}, [](std::stop_token s) {
    auto radio = run_program({"nmcli", "radio", "wifi"}, {}, s);
    // nmcli says "enabled" for the radio; it is translated to the adapter status that the
    // comparison below expects.
    return done_step(settings_text(radio) == "enabled" ? "Up" : "Down");
  });
  const auto state_run = runner.run(state_request, stop);
  // A failed read, or a status other than "Up", counts as not up, so a toggle then enables the
  // adapter.
  const bool up = state_run && settings_text(*state_run) == "Up";
  // Already as wanted: the answer is the current Wi-Fi status and nothing is switched.
  if (wanted && *wanted == up) return run_command(runner, wifi_status_request(), stop);

  const std::string verb = up ? "Disable" : "Enable";
  // Confirmation is turned off because nobody is there to answer a prompt.
  auto switch_request =
      settings_script(verb + "-NetAdapter -Name '" + ps_single(adapter) + "' -Confirm:$false", "Wi-Fi");
  // This switches the Wi-Fi radio as a whole, so the adapter name found above plays no part in it.
  offer_command(switch_request, {"nmcli", "radio", "wifi", up ? "off" : "on"});
  return run_command(runner, switch_request, stop);
}

// ---- Dark mode ----

std::string darkmode_writes(int value) {
  // Both values are "light theme" flags, so 0 means dark and 1 light. Applications and the
  // system's own surfaces have one each and are written together to stay in step.
  const std::string path(kThemePath);
  const std::string v = std::to_string(value);
  return "Set-ItemProperty -Path '" + path + "' -Name AppsUseLightTheme -Value " + v +
         " -Force; Set-ItemProperty -Path '" + path + "' -Name SystemUsesLightTheme -Value " + v + " -Force";
}

// The caller lets only status, get, toggle and set through, so a mode that is not one of the other
// three is a toggle.
ToolResult darkmode(const std::string& mode, const nlohmann::json& input, const platform::ScriptRunner& runner,
                    std::stop_token stop) {
  auto read_request = settings_script("Get-ItemProperty -Path '" + std::string(kThemePath) +
                                          "' -Name AppsUseLightTheme -ErrorAction SilentlyContinue | Select-Object "
                                          "-ExpandProperty AppsUseLightTheme",
                                      "Dark mode");
  offer_in_process(read_request, false, {"gsettings"}, [](std::stop_token s) {
    auto scheme = run_program({"gsettings", "get", std::string(kColorScheme), "color-scheme"}, {}, s);
    // gsettings prints strings with their single quotes, so these belong to the comparison. The
    // answer is given as the registry flag, where 0 is dark.
    return done_step(settings_text(scheme) == "'prefer-dark'" ? "0" : "1");
  });
  const auto read = runner.run(read_request, stop);
  // A registry value that does not exist prints nothing and so reads as dark mode off.
  const bool on = read && settings_text(*read) == "0";
  const bool status = mode == "status" || mode == "get";
  if (status) {
    // Only a status request fails on a failed read; toggle and set carry on as if dark mode were
    // off.
    if (!read) return ToolResult::error("Failed to get dark mode: " + read.error().text);
    return ToolResult::ok(on ? "Dark mode: ON" : "Dark mode: OFF");
  }
  // The toggle is the starting point, and it also stands for a "set" whose value names neither on
  // nor off.
  bool turn_on = !on;
  if (mode == "set") {
    if (const auto wanted = settings_wanted_state(input)) {
      // Nothing is written when the state is already right.
      if (*wanted == on) return ToolResult::ok(on ? "Dark mode: ON" : "Dark mode: OFF");
      turn_on = *wanted;
    }
  }
  // The flag is inverted here: turning dark mode on writes 0 to the light theme values.
  auto write_request = settings_script(darkmode_writes(turn_on ? 0 : 1), "Dark mode");
  offer_command(write_request,
                {"gsettings", "set", std::string(kColorScheme), "color-scheme", turn_on ? "prefer-dark" : "default"});
  const ToolResult written = run_command(runner, write_request, stop);
  // The outcome is judged by the write alone; the state is not read again afterwards.
  if (written.is_error) return ToolResult::error("Failed to set dark mode: " + written.content);
  return ToolResult::ok(turn_on ? "Dark mode enabled" : "Dark mode disabled");
}

// ---- Battery and summary, read from the system's own files ----

platform::ScriptOutcome battery_form(std::stop_token) {
  std::string out;
  std::error_code error;
  std::vector<std::filesystem::path> supplies;
  // The error_code forms keep a missing directory from throwing: the loop ends, the list stays
  // empty and so does the text.
  for (std::filesystem::directory_iterator it("/sys/class/power_supply", error), end; !error && it != end;
       it.increment(error)) {
    supplies.push_back(it->path());
  }
  // Directory order is unspecified; sorting puts BAT0 before BAT1 on each call.
  std::sort(supplies.begin(), supplies.end());
  for (const auto& supply : supplies) {
    const auto type = common::fs::read_file(supply / "type");
    // Mains adapters are listed in the same place and are skipped. The files end in a line break,
    // hence the trimming.
    if (!type || common::text::trim(*type) != "Battery") continue;
    const auto capacity = common::fs::read_file(supply / "capacity");
    const auto state = common::fs::read_file(supply / "status");
    // One line per battery, such as "BAT0: 87% Discharging"; a capacity that cannot be read shows
    // as "?%".
    out += supply.filename().string() + ": " + std::string(common::text::trim(capacity.value_or("?"))) + "% " +
           std::string(common::text::trim(state.value_or(""))) + "\n";
  }
  return done_step(common::text::to_utf8_lossy(out));
}

platform::ScriptOutcome summary_form(std::stop_token) {
  // A file that cannot be read becomes an empty text, so one missing fact does not stop the
  // summary.
  const auto read = [](const char* path) { return common::fs::read_file(path).value_or(""); };
  return done_step(common::text::to_utf8_lossy(linux_summary(read("/proc/sys/kernel/hostname"), read("/etc/os-release"),
                                                             read("/proc/sys/kernel/osrelease"), read("/proc/cpuinfo"),
                                                             read("/proc/meminfo"), read("/proc/uptime"))));
}

}  // namespace

// Names are matched exactly, case included, and an unknown resource or action gets an error
// listing what is accepted. Sleep, lock, info, battery, mute and unmute do not look at the action.
ToolResult handle(const nlohmann::json& input, const platform::ScriptRunner& runner, std::stop_token stop) {
  const std::string setting = text_param(input, "resource");
  const std::string mode = text_param(input, "action");
  if (setting == "volume") {
    if (mode == "get") return ToolResult::ok("Volume get not supported \u2014 use set to change.");
    if (mode != "set") return ToolResult::error("Unknown volume action '" + mode + "'. Use: get, set");
    const std::int64_t level = settings_level(input);
    // Windows has no simple command for this, so the volume keys are pressed: 50 times down to
    // reach zero, then up in steps of 2 percent. Level 40 takes 20 presses, and 41 takes 20 as
    // well because the halving rounds down.
    auto request = settings_script(
        "$obj = New-Object -ComObject WScript.Shell; for ($i=0; $i -lt 50; $i++) { $obj.SendKeys([char]174) }; "
        "$target = " +
            std::to_string(level / 2) + "; for ($i=0; $i -lt $target; $i++) { $obj.SendKeys([char]175) }",
        "Volume control");
    // pactl takes the percentage itself, so odd levels are kept here.
    offer_command(request, {"pactl", "set-sink-volume", "@DEFAULT_SINK@", std::to_string(level) + "%"});
    return run_command(runner, request, stop);
  }
  if (setting == "brightness") {
    if (mode == "get") {
      auto request = settings_script(
          "(Get-WmiObject -Namespace root/WMI -Class WmiMonitorBrightness).CurrentBrightness", "Brightness control");
      offer_command(request, {"brightnessctl", "-m"});
      return run_command(runner, request, stop);
    }
    if (mode != "set") return ToolResult::error("Unknown brightness action '" + mode + "'. Use: get, set");
    // Clamped before it is put into the command, so a value of 150 is sent and reported as 100%.
    const std::string level = std::to_string(settings_level(input));
    auto request = settings_script(
        "(Get-WmiObject -Namespace root/WMI -Class WmiMonitorBrightnessMethods).WmiSetBrightness(1, " + level + ")",
        "Brightness control");
    offer_command(request, {"brightnessctl", "set", level + "%"});
    const ToolResult result = run_command(runner, request, stop);
    // The error is reworded because brightness is usually controllable only on built-in panels;
    // success reports the requested level, not one read back.
    if (result.is_error) {
      return ToolResult::error("Failed to set brightness (may not work on desktop monitors): " + result.content);
    }
    return ToolResult::ok("Brightness set to " + level + "%");
  }
  if (setting == "wifi") {
    if (mode == "status" || mode == "get") return run_command(runner, wifi_status_request(), stop);
    if (mode == "toggle") return wifi_switch(std::nullopt, runner, stop);
    // A value that names neither on nor off arrives as an empty state and toggles.
    if (mode == "set") return wifi_switch(settings_wanted_state(input), runner, stop);
    return ToolResult::error("Unknown wifi action '" + mode + "'. Use: status, toggle");
  }
  if (setting == "bluetooth") return ToolResult::error("Bluetooth control is not supported on Windows");
  if (setting == "battery") {
    auto request = settings_script(
        "Get-WmiObject Win32_Battery | Select-Object -Property EstimatedChargeRemaining, BatteryStatus | Format-List",
        "Battery status");
    // Battery facts come from system files, so the Linux side is a function run in this process
    // instead of a command.
    request.linux_form = platform::InProcessForm(battery_form);
    return run_command(runner, request, stop);
  }
  if (setting == "darkmode") {
    // This check is what allows darkmode to treat its remaining mode as a toggle.
    if (mode == "status" || mode == "get" || mode == "toggle" || mode == "set") {
      return darkmode(mode, input, runner, stop);
    }
    return ToolResult::error("Unknown darkmode action '" + mode + "'. Use: status, toggle");
  }
  if (setting == "sleep") {
    auto request = settings_program("cmd", {"/C", "rundll32.exe powrprof.dll,SetSuspendState 0,1,0"}, "Sleep");
    offer_command(request, {"systemctl", "suspend"});
    return run_command(runner, request, stop);
  }
  if (setting == "lock") {
    auto request = settings_program("rundll32.exe", {"user32.dll,LockWorkStation"}, "Screen lock");
    offer_command(request, {"loginctl", "lock-session"});
    return run_command(runner, request, stop);
  }
  if (setting == "info") {
    // Windows gives the memory size in kilobytes, so dividing by 1MB yields gigabytes: 16777216 /
    // 1048576 is 16.
    auto request = settings_script(
        "\n$os = Get-WmiObject Win32_OperatingSystem\n$cpu = Get-WmiObject Win32_Processor\n$mem = "
        "[math]::Round($os.TotalVisibleMemorySize / 1MB, 1)\n$hostname = $env:COMPUTERNAME\n$uptime = (Get-Date) - "
        "(Get-CimInstance -ClassName Win32_OperatingSystem).LastBootUpTime\n\"Hostname: $hostname\"\n\"Windows: "
        "$($os.Caption) $($os.Version)\"\n\"CPU: $($cpu.Name)\"\n\"Memory: $mem GB\"\n\"Uptime: $($uptime.Days)d "
        "$($uptime.Hours)h $($uptime.Minutes)m\"\n",
        "System summary");
    request.linux_form = platform::InProcessForm(summary_form);
    return run_command(runner, request, stop);
  }
  if (setting == "mute" || setting == "unmute") {
    // The Windows mute key only toggles; on Linux each word does what it says.
    auto request =
        settings_script("$obj = New-Object -ComObject WScript.Shell; $obj.SendKeys([char]173)", "Volume control");
    // pactl is given the state itself, 1 for muted and 0 for not, so repeating the request changes
    // nothing.
    offer_command(request, {"pactl", "set-sink-mute", "@DEFAULT_SINK@", setting == "mute" ? "1" : "0"});
    return run_command(runner, request, stop);
  }
  return ToolResult::error("Unknown resource '" + setting +
                           "'. Use: volume, brightness, wifi, bluetooth, battery, darkmode, sleep, lock, info, mute, "
                           "unmute");
}

}  // namespace vexo::tools::os::settings_tool
