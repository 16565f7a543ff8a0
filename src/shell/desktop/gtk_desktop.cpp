/*
 * Builds the desktop runner whose run function brings up GTK, the shell and the app, then stays in
 * the loop until quit. The running shell is published in g_running. raise_main and quit can be
 * called from other threads, because they only queue a task that looks the shell up on the loop's
 * thread and does nothing when it is null.
 */
#include "shell/desktop/gtk_desktop.hpp"

#include <gtk/gtk.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/embedded.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "config/data_dir.hpp"
#include "platform/env.hpp"
#include "shell/desktop/gtk_shell.hpp"
#include "shell/desktop_app.hpp"
#include "shell/server_thread.hpp"

namespace vexo::shell::desktop {

namespace {

// The running desktop, for requests that arrive from other threads (posted to the loop's thread).
std::atomic<GtkShell*> g_running{nullptr};

int run_windows(const WindowsLaunch& launch) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "error while running Vexo desktop: cannot open the display" << std::endl;
    return 101;
  }
  GtkShell shell;
  DesktopApp app(shell, platform::xdg_url_opener(), common::SystemClock::instance(), launch.port, launch.server_error);
  shell.attach(app);
  // Stored before setup() and cleared on both returns below while shell is still alive, so a
  // queued task does not follow a pointer to a destroyed shell.
  g_running.store(&shell);
  if (auto setup = app.setup(launch.saved); !setup) {
    g_running.store(nullptr);
    std::cerr << "error while running Vexo desktop: " << setup.error() << std::endl;
    return 101;
  }
  const int code = shell.run_loop();
  g_running.store(nullptr);
  return code;
}

template <class Action>
void post(Action action) {
  auto* task = new std::function<void()>(std::move(action));
  g_idle_add(
      [](gpointer data) -> gboolean {
        // The unique_ptr takes back the heap copy made by post(), so it is freed after its single
        // run.
        std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(data));
        (*run)();
        return G_SOURCE_REMOVE;
      },
      task);
}

}  // namespace

DesktopRunner gtk_runner() {
  DesktopRunner runner;
  runner.run = run_windows;
  runner.raise_main = [] {
    post([] {
      if (auto* shell = g_running.load()) shell->app().on_second_instance();
    });
  };
  runner.quit = [](int code) {
    post([code] {
      if (auto* shell = g_running.load()) shell->quit(code);
    });
  };
  return runner;
}

}  // namespace vexo::shell::desktop
