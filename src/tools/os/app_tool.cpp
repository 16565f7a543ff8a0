/*
 * Answers one "app" call by building a PowerShell script for the action and hanging a Linux form
 * on the same request, so the runner gets both. The action name picks the branch, and a missing
 * app or unknown action returns an error before anything runs. The Linux window actions look up
 * process ids by name, match them against the window list by pid, and pass the window ids to
 * wmctrl or xdotool. Each form captures the app name by value, so it does not depend on the locals
 * of the call that built it.
 */
#include "tools/os/app_tool.hpp"

#include "platform/exe_lookup.hpp"
#include "tools/os/command_result.hpp"
#include "tools/os/linux_forms.hpp"
#include "tools/os/params.hpp"
#include "tools/os/proc_info.hpp"
#include "tools/os/window_list.hpp"

namespace vexo::tools::os::app_tool {
namespace {

std::string app_not_found(const std::string& app) { return "No process found with name: " + app; }

// `found` is PowerShell code inserted as it stands and run with $proc set to the first matching
// process; `declaration` follows the DllImport attribute inside the class. The app name is quoted
// here, so callers pass it raw: quoting it twice would change a name that holds an apostrophe. The
// closing "@ must begin its line, or PowerShell does not end the here-string.
std::string app_user32_script(std::string_view declaration, const std::string& app, const std::string& found) {
  return "Add-Type @\"\nusing System;\nusing System.Runtime.InteropServices;\npublic class WinAPI {\n    "
         "[DllImport(\"user32.dll\")] " +
         std::string(declaration) + "\n}\n\"@\n$proc = Get-Process -Name '" + ps_single(app) +
         "' -ErrorAction SilentlyContinue | Select-Object -First 1;\nif ($proc) { " + found +
         " }\nelse { 'No process found with name: " + ps_single(app) + "' }";
}

// The windows of the processes named `app`; `found` is false when no such process runs at all.
struct AppWindows {
  bool found = false;
  std::vector<WindowEntry> windows;
  std::optional<platform::ScriptOutcome> failure;
};

// Has three ends: no process leaves `found` false, a failed listing sets `found` together with
// `failure`, and otherwise `windows` holds the matches and may be empty. Callers test `failure`
// first, then `found`, then the windows. The window list is not fetched at all when no process has
// the name.
AppWindows app_windows(const std::string& app, std::stop_token stop) {
  const auto pids = pids_named(app);
  if (pids.empty()) return {};
  auto listing = list_windows(stop);
  if (listing.failure) return {true, {}, std::move(listing.failure)};
  AppWindows result{true, {}, std::nullopt};
  // Processes form the outer loop, so windows come grouped in the order of the pids. With pids 10
  // and 20 and a listing of A (pid 20) and B (pid 10), the result is B, A, and the first window of
  // the app is B.
  for (const auto pid : pids) {
    for (const auto& window : listing.windows) {
      if (window.pid == pid) result.windows.push_back(window);
    }
  }
  return result;
}

// Starts the program (on PATH or by path) in its own session, or else hands the name to the desktop's
// opener; either way nothing of it stays tied to the server.
platform::ScriptOutcome app_launch_form(const std::string& app, std::stop_token stop) {
  if (const auto program = platform::exe_lookup::find(app)) {
    // With -f setsid forks and returns at once, so the exit code tells nothing about how the
    // program itself fares. The `true` sends its output to /dev/null, so a long-lived program
    // holds no stream of ours open.
    return run_program({"setsid", "-f", program->string()}, {std::nullopt, true}, stop);
  }
  if (!programs_installed({"xdg-open"})) return failed_step("No program or opener found for: " + app);
  // Here -w makes setsid wait for xdg-open and return its exit code; without it the check below
  // would see success even when nothing could open the name.
  auto opened = run_program({"setsid", "-f", "-w", "xdg-open", app}, {std::nullopt, true}, stop);
  if (opened.exit_code != 0) return failed_step("Failed to open: " + app);
  return opened;
}

// Runs `argv_for(window id)` for the first window of the app, answering `done` or the not-found text.
platform::ScriptOutcome app_first_window(const std::string& app, std::vector<std::string> argv_prefix,
                                         const std::string& done, std::stop_token stop) {
  auto found = app_windows(app, stop);
  if (found.failure) return std::move(*found.failure);
  // A process that does not run is an ordinary answer, as in the PowerShell script, whose else
  // branch prints the same text. A running process without a window is a failed step instead,
  // because there is nothing to act on.
  if (!found.found) return done_step(app_not_found(app));
  if (found.windows.empty()) return failed_step("No window found for: " + app);
  // The id goes last, where both callers' commands expect it: {"wmctrl", "-i", "-a"} becomes
  // wmctrl -i -a <id>.
  argv_prefix.push_back(found.windows.front().id);
  auto run = run_program(argv_prefix, {}, stop);
  if (run.exit_code != 0) return run;
  return done_step(done);
}

}  // namespace

ToolResult handle(const nlohmann::json& input, const platform::ScriptRunner& runner, std::stop_token stop) {
  const std::string action = text_param(input, "action");
  const std::string app = text_param(input, "app");
  const bool needs_app =
      action == "launch" || action == "quit" || action == "activate" || action == "hide" || action == "info";
  if (needs_app && app.empty()) return ToolResult::error("'app' parameter required for " + action);
  // Quoted for use inside single quotes in the scripts. The Linux forms take the raw `app`, since
  // they match it as a process name or pass it as a separate argument, with no PowerShell quoting
  // in between.
  const std::string a = ps_single(app);
  platform::ScriptRequest request;
  if (action == "list") {
    request = powershell_request(
        "Get-Process | Where-Object { $_.MainWindowTitle -ne '' } | Select-Object -Property Name, MainWindowTitle | "
        "Format-Table -AutoSize");
    request.feature = "Window list";
    offer_in_process(request, true, {"wmctrl"}, [](std::stop_token s) { return titled_windows(false, s); });
  } else if (action == "launch") {
    request = powershell_request("Start-Process '" + a + "'");
    request.feature = "App launch";
    offer_in_process(request, false, {"setsid"}, [app](std::stop_token s) { return app_launch_form(app, s); });
  } else if (action == "quit") {
    request = powershell_request("$procs = Get-Process -Name '" + a +
                                 "' -ErrorAction SilentlyContinue; if ($procs) { $procs | ForEach-Object { "
                                 "$_.CloseMainWindow() | Out-Null }; 'Quit signal sent' } else { 'No process found "
                                 "with name: " +
                                 a + "' }");
    request.feature = "App quit";
    offer_in_process(request, true, {"wmctrl"}, [app](std::stop_token s) {
      auto found = app_windows(app, s);
      if (found.failure) return std::move(*found.failure);
      if (!found.found) return done_step(app_not_found(app));
      // The outcome of each close is dropped on purpose: one window that has gone or refuses must
      // not keep the others from being asked. -c requests a close, so the program may still prompt
      // to save, and the answer only says that the signal was sent.
      for (const auto& window : found.windows) (void)run_program({"wmctrl", "-i", "-c", window.id}, {}, s);
      return done_step("Quit signal sent");
    });
  } else if (action == "quit_all") {
    request = powershell_request(
        "Get-Process | Where-Object { $_.MainWindowTitle -ne '' } | ForEach-Object { $_.CloseMainWindow() | "
        "Out-Null }; 'All visible applications have been asked to quit'");
    request.feature = "App quit";
    offer_in_process(request, true, {"wmctrl"}, [](std::stop_token s) {
      auto listing = list_windows(s);
      if (listing.failure) return std::move(*listing.failure);
      for (const auto& window : listing.windows) {
        // Untitled windows are skipped to match the script's MainWindowTitle filter.
        if (!window.title.empty()) (void)run_program({"wmctrl", "-i", "-c", window.id}, {}, s);
      }
      return done_step("All visible applications have been asked to quit");
    });
  } else if (action == "activate") {
    request = powershell_request(
        app_user32_script("public static extern bool SetForegroundWindow(IntPtr hWnd);", app,
                          "[WinAPI]::SetForegroundWindow($proc.MainWindowHandle) | Out-Null; 'Activated'"));
    request.feature = "App activate";
    offer_in_process(request, true, {"wmctrl"}, [app](std::stop_token s) {
      return app_first_window(app, {"wmctrl", "-i", "-a"}, "Activated", s);
    });
  } else if (action == "hide") {
    request =
        powershell_request(app_user32_script("public static extern bool ShowWindow(IntPtr hWnd, int nCmdShow);", app,
                                             "[WinAPI]::ShowWindow($proc.MainWindowHandle, 0) | Out-Null; "
                                             "'Hidden'"));
    request.feature = "App hide";
    // Both programs are named because the form needs both: the window comes from the wmctrl
    // listing, and xdotool minimizes it.
    offer_in_process(request, true, {"wmctrl", "xdotool"}, [app](std::stop_token s) {
      return app_first_window(app, {"xdotool", "windowminimize"}, "Hidden", s);
    });
  } else if (action == "info") {
    request = powershell_request("$proc = Get-Process -Name '" + a +
                                 "' -ErrorAction SilentlyContinue | Select-Object -First 1;\nif ($proc) { $proc | "
                                 "Select-Object Name, Id, CPU, WorkingSet64, MainWindowTitle, Path, StartTime | "
                                 "Format-List }\nelse { 'No process found with name: " +
                                 a + "' }");
    request.feature = "App info";
    // The form is set directly, without naming required programs, because process details can be
    // answered without wmctrl or a display; the window title is only an extra.
    request.linux_form = platform::InProcessForm([app](std::stop_token s) {
      for (const auto pid : pids_named(app)) {
        std::string title;
        // Without wmctrl or an X display the title stays empty and the process is still described.
        // The first titled window of this pid wins.
        if (programs_installed({"wmctrl"}) && x11_display()) {
          for (const auto& window : list_windows(s).windows) {
            if (window.pid == pid && !window.title.empty()) {
              title = window.title;
              break;
            }
          }
        }
        // A process that yields no description, for instance because it ended after the lookup, is
        // passed over for the next one of that name. The first description found is the whole
        // answer.
        if (auto text = describe_process(pid, title)) return done_step(std::move(*text));
      }
      return done_step(app_not_found(app));
    });
  } else if (action == "frontmost") {
    // The buffer of 256 characters includes the terminating null, so a longer title is cut to 255.
    request = powershell_request(
        "\nAdd-Type @\"\nusing System;\nusing System.Runtime.InteropServices;\nusing System.Text;\npublic class WinAPI "
        "{\n    [DllImport(\"user32.dll\")] public static extern IntPtr GetForegroundWindow();\n    "
        "[DllImport(\"user32.dll\")] public static extern int GetWindowText(IntPtr hWnd, StringBuilder text, int "
        "count);\n}\n\"@\n$hwnd = [WinAPI]::GetForegroundWindow()\n$sb = New-Object System.Text.StringBuilder "
        "256\n[WinAPI]::GetWindowText($hwnd, $sb, 256) | Out-Null\n$sb.ToString()\n");
    request.feature = "Frontmost window";
    // xdotool chains the two commands: getactivewindow leaves its window for getwindowname to use,
    // so no id has to be passed between them.
    offer_x11_command(request, {"xdotool", "getactivewindow", "getwindowname"});
  } else {
    return ToolResult::error("Unknown action '" + action +
                             "'. Use: list, launch, quit, quit_all, activate, hide, info, frontmost");
  }
  return run_command(runner, request, stop);
}

}  // namespace vexo::tools::os::app_tool
