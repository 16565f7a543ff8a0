// The desktop module's one exported function: the table of what GtkShell does, over the one shell of the process.
#include <gtk/gtk.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shell/desktop/gtk_shell.hpp"
#include "shell/desktop_module_abi.hpp"

namespace vexo::shell::desktop {

namespace {

// Created by open() on the loop's thread; requests from elsewhere go through post().
std::unique_ptr<GtkShell> g_shell;

// Copies the message into the caller's buffer, cut to fit and ended with a zero: with a size of 8,
// "cannot open the display" becomes "cannot " with its space, 7 characters. A null or zero-sized
// buffer is skipped. The result is always 1, so callers can return it as the failure code.
int report(const std::string& message, char* error, size_t error_size) {
  if (error != nullptr && error_size > 0) {
    const size_t length = std::min(message.size(), error_size - 1);
    std::memcpy(error, message.data(), length);
    error[length] = '\0';
  }
  return 1;
}

int status(const std::expected<void, std::string>& result, char* error, size_t error_size) {
  return result ? 0 : report(result.error(), error, error_size);
}

// Flattens the three answers into one int: 1 for yes, 0 for no, -1 for a label without a window.
int answer(const std::optional<bool>& value) { return value ? (*value ? 1 : 0) : -1; }

// Has to succeed before the functions that use the shell are called, as they dereference g_shell
// without a check. The event table is copied into the shell, but what its context points to must
// stay valid as long as the shell does. On failure to reach a display g_shell stays empty, so
// open() can be tried again.
int open(const VexoDesktopEvents* events, char* error, size_t error_size) {
  if (g_shell) return report("the desktop is already open", error, error_size);
  if (!gtk_init_check(nullptr, nullptr)) return report("cannot open the display", error, error_size);
  g_shell = std::make_unique<GtkShell>(*events);
  return 0;
}

int create_window(const VexoWindowOptions* options, char* error, size_t error_size) {
  return status(g_shell->create_window(*options), error, error_size);
}

int has_window(const char* label) { return g_shell->has_window(label) ? 1 : 0; }
int is_visible(const char* label) { return answer(g_shell->is_visible(label)); }
int is_minimized(const char* label) { return answer(g_shell->is_minimized(label)); }
int is_maximized(const char* label) { return answer(g_shell->is_maximized(label)); }

// Leaves out untouched when it returns 0, which covers an unknown label and a window not yet
// realized.
int geometry(const char* label, VexoWindowGeometry* out) {
  const auto found = g_shell->geometry(label);
  if (!found) return 0;
  *out = *found;
  return 1;
}

void set_position(const char* label, double x, double y) { g_shell->set_position(label, x, y); }
void show(const char* label) { g_shell->show(label); }
void hide(const char* label) { g_shell->hide(label); }
void unminimize(const char* label) { g_shell->unminimize(label); }
void focus(const char* label) { g_shell->focus(label); }

void run_script(const char* label, const char* script, size_t length) {
  g_shell->run_script(label, std::string_view(script, length));
}

int create_tray(const VexoMenuItem* items, size_t count, const char* tooltip, const char* icon_dir, char* error,
                size_t error_size) {
  // Copies the item records but not the strings they point to, so those have to last for the call.
  const std::vector<VexoMenuItem> menu(items, items + count);
  return status(g_shell->create_tray(menu, tooltip, icon_dir), error, error_size);
}

int register_shortcut(const char* accelerator, char* error, size_t error_size) {
  return status(g_shell->register_shortcut(accelerator), error, error_size);
}

int run_loop(const char* menu_hook) { return g_shell->run_loop(menu_hook); }
void quit(int exit_code) { g_shell->quit(exit_code); }

struct Posted {
  void (*task)(void*);
  void* argument;
};

// Queues the task for the loop's thread. g_idle_add() may be called from any thread, and g_shell
// is not touched here. The Posted record is freed after the task has run; argument is not, so its
// release is up to the task.
void post(void (*task)(void*), void* argument) {
  g_idle_add(
      [](gpointer data) -> gboolean {
        const std::unique_ptr<Posted> posted(static_cast<Posted*>(data));
        posted->task(posted->argument);
        return G_SOURCE_REMOVE;
      },
      new Posted{task, argument});
}

void close() { g_shell.reset(); }

constexpr VexoDesktopModule kModule{
    .abi_version = VEXO_DESKTOP_ABI_VERSION,
    .open = open,
    .create_window = create_window,
    .has_window = has_window,
    .is_visible = is_visible,
    .is_minimized = is_minimized,
    .is_maximized = is_maximized,
    .geometry = geometry,
    .set_position = set_position,
    .show = show,
    .hide = hide,
    .unminimize = unminimize,
    .focus = focus,
    .run_script = run_script,
    .create_tray = create_tray,
    .register_shortcut = register_shortcut,
    .run_loop = run_loop,
    .quit = quit,
    .post = post,
    .close = close,
};

}  // namespace

}  // namespace vexo::shell::desktop

// C linkage keeps the name unmangled for lookup by symbol. The table has static storage, so the
// caller must not free it.
extern "C" __attribute__((visibility("default"))) const VexoDesktopModule* vexo_desktop_module() {
  return &vexo::shell::desktop::kModule;
}
