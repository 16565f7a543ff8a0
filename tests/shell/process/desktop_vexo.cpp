/*
 * Launches vexo through a session-bus wrapper and a shell, then watches it from outside: windows
 * through the X display, output through the log file, the end through the process handle. The
 * command is rebuilt from the fields at each call, so a test may change the data folder, port or
 * extra entries after construction, but before start().
 */
#include "shell/process/desktop_vexo.hpp"

#include "common/fs.hpp"
#include "platform/env.hpp"
#include "support/free_port.hpp"

namespace vexo::shell {

namespace fs = std::filesystem;
namespace proc = platform::process;

DesktopVexo::DesktopVexo(const test::XvfbDisplay& session) : x(session), port(test::free_port()) {
  fs::create_directories(dir.path() / "run");
  // The XDG rules want a runtime folder that only its owner can enter, so the mode is set to
  // exactly 0700 whatever the umask left.
  fs::permissions(dir.path() / "run", fs::perms::owner_all);
}

DesktopVexo::~DesktopVexo() {
  // Reached with vexo still running when a failed assertion leaves a test early.
  if (process) process->kill();
}

proc::Command DesktopVexo::command() const {
  proc::Command command;
  command.program = "dbus-run-session";
  // The shell sees the executable as $0 and the log as $1, so paths need no quoting; appending
  // keeps the output of earlier starts.
  command.args = {
      "--", "/bin/sh", "-c", "exec \"$0\" >>\"$1\" 2>&1", executable.string(), (dir.path() / "vexo.log").string()};
  command.cwd = dir.path();
  std::vector<std::string> env;
  // WAYLAND_DISPLAY is dropped and not set again, which leaves GTK only the X display.
  for (auto& entry : platform::env::snapshot()) {
    if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") || entry.starts_with("VEXO_") ||
        entry.starts_with("XDG_RUNTIME_DIR=") || entry.starts_with("XDG_CONFIG_HOME=")) {
      continue;
    }
    env.push_back(std::move(entry));
  }
  for (std::string entry : std::vector<std::string>{
           "DISPLAY=" + x.name(), "VEXO_DATA_DIR=" + data.string(), "VEXO_PORT=" + std::to_string(port),
           "VEXO_LOG=debug", "NO_COLOR=1", "VEXO_RELEASE_URL=" + release_url,
           "VEXO_TRAY_MENU_HOOK=" + (dir.path() / "menu").string(), "XDG_RUNTIME_DIR=" + (dir.path() / "run").string(),
           // Start-up registers the browser host under the configuration folder: never the user's.
           "XDG_CONFIG_HOME=" + (dir.path() / "xdg-config").string(),
           // Software rendering and no web-process sandbox inside the test container.
           std::string("WEBKIT_DISABLE_COMPOSITING_MODE=1"), std::string("LIBGL_ALWAYS_SOFTWARE=1"),
           std::string("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1"),
           // GTK keeps its own allocations to the end; the leak report would fail the exit code.
           std::string("ASAN_OPTIONS=detect_leaks=0")}) {
    env.push_back(std::move(entry));
  }
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  command.env = std::move(env);
  command.stdout_mode = proc::Stdio::Null;
  command.stderr_mode = proc::Stdio::Null;
  return command;
}

bool DesktopVexo::start() {
  auto spawned = proc::Process::spawn(command());
  if (!spawned) return false;
  process.emplace(std::move(*spawned));
  return true;
}

std::string DesktopVexo::log() const { return common::fs::read_file(dir.path() / "vexo.log").value_or(""); }

std::optional<std::string> DesktopVexo::window(bool prompt) const {
  for (const auto& id : x.visible_windows("Vexo")) {
    const auto geometry = x.geometry(id);
    // A 1280x860 window makes the size test false and so matches prompt == false; one whose
    // geometry cannot be read is skipped.
    if (geometry && (geometry->width == 600 && geometry->height == 80) == prompt) return id;
  }
  return std::nullopt;
}

std::optional<int> DesktopVexo::window_pid(const std::string& window) const {
  const auto pid = x.run({"xdotool", "getwindowpid", window});
  if (!pid) return std::nullopt;
  // Parsing stops at the newline that ends the output; text without a leading number gives 0, not
  // nullopt.
  return std::atoi(pid->c_str());
}

std::optional<int> DesktopVexo::quit_through_menu() {
  // Needs an earlier successful start(), since the process is used unchecked below.
  common::fs::write_file_atomic(dir.path() / "menu", "quit");
  auto ended = process->wait(std::chrono::seconds(60));
  if (!ended) return std::nullopt;
  return ended->code;
}

}  // namespace vexo::shell
