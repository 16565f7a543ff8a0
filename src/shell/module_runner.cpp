/*
 * Connects the loaded desktop module to the desktop logic and packs the result as a DesktopRunner.
 * run builds the shell and app on its own stack, opens the module, sets up the windows and stays
 * in the loop until it quits. raise_main and quit may come from other threads, so they only post
 * tasks, which reach the app or shell through g_running on the loop's thread.
 */
#include "shell/module_runner.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <iostream>

#include "common/clock.hpp"
#include "platform/env.hpp"
#include "platform/url_opener.hpp"
#include "shell/desktop.hpp"
#include "shell/desktop_app.hpp"
#include "shell/desktop_module.hpp"
#include "shell/module_shell.hpp"

namespace vexo::shell {

namespace {

// The running desktop, for requests that arrive from other threads (posted to the loop's thread).
struct Running {
  ModuleShell& shell;
  DesktopApp& app;
};
// Points into run_windows' stack frame, so it is null outside the run and a task that finds null
// does nothing.
std::atomic<Running*> g_running{nullptr};

int run_windows(const VexoDesktopModule& module, const WindowsLaunch& launch) {
  ModuleShell shell(module);
  DesktopApp app(shell, platform::xdg_url_opener(), common::SystemClock::instance(), launch.port, launch.server_error);
  const VexoDesktopEvents events = desktop_events(app);
  std::array<char, 512> error{};
  if (module.open(&events, error.data(), error.size()) != 0) {
    std::cerr << "error while running Vexo desktop: " << error.data() << std::endl;
    return kFatalExitCode;
  }
  Running running{shell, app};
  g_running.store(&running);
  // Stays the result when setup fails; the cleanup below runs either way.
  int code = kFatalExitCode;
  if (auto setup = app.setup(launch.saved); !setup) {
    std::cerr << "error while running Vexo desktop: " << setup.error() << std::endl;
  } else {
    // A hook for tests on desktops without a tray host: a menu id written to this file is chosen as if clicked.
    const auto hook = platform::env::var("VEXO_TRAY_MENU_HOOK");
    code = module.run_loop(hook && !hook->empty() ? hook->c_str() : nullptr);
  }
  // Cleared before the windows are destroyed and the app and shell go out of scope.
  g_running.store(nullptr);
  module.close();
  return code;
}

}  // namespace

DesktopRunner module_runner(const VexoDesktopModule& module) {
  DesktopRunner runner;
  // The lambdas hold a reference, so the module must outlive the runner.
  runner.run = [&module](const WindowsLaunch& launch) { return run_windows(module, launch); };
  runner.raise_main = [&module] {
    module.post(
        [](void*) {
          if (auto* running = g_running.load()) running->app.on_second_instance();
        },
        nullptr);
  };
  runner.quit = [&module](int code) {
    // The task is a plain function pointer and cannot capture, so the exit code travels inside the
    // pointer argument itself, with nothing to allocate or free.
    module.post(
        [](void* argument) {
          const auto code = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
          if (auto* running = g_running.load()) running->shell.quit(code);
        },
        reinterpret_cast<void*>(static_cast<std::intptr_t>(code)));
  };
  return runner;
}

std::expected<DesktopRunner, std::string> load_module_windows(std::span<const std::byte> image) {
  auto module = load_desktop_module(image);
  if (!module) return std::unexpected(module.error());
  // The reference stays valid because a module that loaded successfully is not unloaded.
  return module_runner(**module);
}

}  // namespace vexo::shell
