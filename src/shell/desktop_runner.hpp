#pragma once
// How the desktop mode reaches a window system without depending on one: the executable hands run_desktop a
// loader of the windows when it was built with them, called only once the process is to show windows.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "shell/window_state.hpp"

namespace vexo::shell {

struct WindowsLaunch {
  std::uint16_t port = 27895;
  std::optional<std::string> server_error;  // this process's own server failed to start
  std::optional<WindowState> saved;
};

struct DesktopRunner {
  // Shows the windows, tray and shortcut and runs the event loop on this thread; the exit code once it ends
  // (a setup failure writes its message and gives 101).
  std::function<int(const WindowsLaunch&)> run;
  // From any thread: bring the main window forward (a later start's hand-over).
  std::function<void()> raise_main;
  // From any thread: end the event loop with the exit code (SIGTERM).
  std::function<void(int)> quit;
};

// Loads the window system; on an error the process serves without windows.
using WindowsLoader = std::function<std::expected<DesktopRunner, std::string>()>;

}  // namespace vexo::shell
