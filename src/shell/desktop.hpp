#pragma once
// The desktop mode of the executable up to the point where windows would open: .env, logging, the
// configuration with the token values of settings.json, the data directory, the server thread and the
// readiness wait. Without a display (or with VEXO_HEADLESS=1) the process then serves until SIGINT or
// SIGTERM.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "config/app_config.hpp"
#include "shell/desktop_runner.hpp"

namespace vexo::shell {

// Exit code of a failure that ends the process before the server runs.
inline constexpr int kFatalExitCode = 101;

// The configuration the server runs with: the embedded configuration, VEXO_PORT when set (a port number for
// development and tests), and the token secret and lifetimes of settings.json. The error is the fatal text
// followed by the cause ("failed to load config: ...", "failed to load settings: ...").
std::expected<config::Config, std::string> load_run_config();

// True when no display is available (neither DISPLAY nor WAYLAND_DISPLAY set and non-empty) or
// VEXO_HEADLESS is "1".
bool headless_requested();

// The single-instance id of the desktop.
inline constexpr std::string_view kAppId = "dev.corvanet.vexo";

// Runs the desktop mode and returns the process's exit code (0 after a clean stop; non-zero when start-up
// of the process or of the headless server failed). With a windows loader and a display, the windows are
// loaded first (when that fails, the process logs why and serves as without a display); then a later start
// hands its arguments to the running instance and ends with 0, and otherwise the windows run until quit.
int run_desktop(std::span<const std::string> args = {}, const WindowsLoader& load_windows = {});

}  // namespace vexo::shell
