/*
 * Answers media-player actions, of which status is the only one that builds a request and goes to
 * the runner; the others end in an error text straight away. The status request carries a
 * PowerShell command and, when playerctl is installed, an in-process form that asks playerctl
 * about every player.
 */
#include "tools/os/music_tool.hpp"

#include "tools/os/command_result.hpp"
#include "tools/os/linux_forms.hpp"
#include "tools/os/params.hpp"

namespace vexo::tools::os::music_tool {
namespace {

// One line per player: "name: Playing Artist - Title". Without any player playerctl fails with
// "No players found", which here is simply an empty answer.
platform::ScriptOutcome music_status_form(std::stop_token stop) {
  // playerctl fills in the double-brace fields itself. The format is a single argument and no
  // shell sees it, so its spaces and braces need no quoting.
  auto run = run_program(
      {"playerctl", "--all-players", "metadata", "--format", "{{playerName}}: {{status}} {{artist}} - {{title}}"}, {},
      stop);
  // Only this one failure is turned into success; any other keeps its exit code and error text.
  if (run.exit_code != 0 && run.err.find("No players found") != std::string::npos) return done_step("");
  return run;
}

}  // namespace

ToolResult handle(const nlohmann::json& input, const platform::ScriptRunner& runner, std::stop_token stop) {
  const std::string action = text_param(input, "action");
  if (action == "play" || action == "pause" || action == "next" || action == "previous" || action == "volume" ||
      action == "shuffle") {
    return ToolResult::error("Media control on Windows requires a supported media player running");
  }
  if (action == "playlists") return ToolResult::error("Playlist listing is not supported on Windows");
  if (action == "search") {
    if (text_param(input, "query").empty()) return ToolResult::error("query is required for search action");
    return ToolResult::error("Music library search is not supported on Windows");
  }
  if (action == "status") {
    auto request = powershell_request(
        "Get-Process | Where-Object { $_.MainWindowTitle -match 'Spotify|Music|Media' } | Select-Object -Property "
        "ProcessName, MainWindowTitle | Format-List");
    request.feature = "Media player status";
    // No X11 display is asked for, so the form is offered under Wayland as well.
    offer_in_process(request, false, {"playerctl"}, music_status_form);
    return run_command(runner, request, stop);
  }
  return ToolResult::error("Unknown action '" + action +
                           "'. Use: play, pause, next, previous, status, search, volume, playlists, shuffle");
}

}  // namespace vexo::tools::os::music_tool
