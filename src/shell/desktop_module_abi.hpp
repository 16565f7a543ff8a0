#pragma once
// The boundary between the executable and the desktop module (libvexo_desktop.so), the only part of Vexo that
// links GTK, WebKitGTK, AppIndicator and keybinder: the executable loads it with dlopen only once it runs with
// windows, so every other start pays nothing for that stack. C linkage and plain types only. The module does the
// window system's work (windows by label, the tray, the shortcut, the loop); every decision stays in the
// executable, which the module reaches through the event callbacks.
#include <stddef.h>
#include <stdint.h>

extern "C" {

// Raised whenever a field or function below changes; the executable refuses a module of another version.
#define VEXO_DESKTOP_ABI_VERSION 1u

// The name of the module's one exported function, of type VexoDesktopEntry.
#define VEXO_DESKTOP_ENTRY "vexo_desktop_module"

// What the window system reports; every call comes on the loop's thread. Labels, addresses and ids are only
// valid during the call.
struct VexoDesktopEvents {
  void* context;
  void (*close_requested)(void* context, const char* label);
  void (*moved_or_resized)(void* context, const char* label);
  void (*drag_entered)(void* context, const char* label);
  void (*drag_left)(void* context, const char* label);
  void (*dropped)(void* context, const char* label, const char* const* paths, size_t count);
  // Non-zero: the guarded window may load the address.
  int (*navigation_allowed)(void* context, const char* url);
  void (*new_window_requested)(void* context, const char* url);
  void (*menu_chosen)(void* context, const char* id);
  void (*shortcut_pressed)(void* context);
};

struct VexoWindowOptions {
  const char* label;
  const char* url;
  const char* html;  // null: load url
  const char* title;
  double width;  // inner size, logical pixels
  double height;
  double min_width;
  double min_height;
  int centered;
  int decorated;
  int resizable;
  int always_on_top;
  int visible;
  int guarded_navigation;  // navigation of this window is asked of navigation_allowed
};

struct VexoWindowGeometry {
  double scale;
  double outer_x;
  double outer_y;
  double inner_width;
  double inner_height;
};

// A tray-menu entry; an empty id is a separator.
struct VexoMenuItem {
  const char* id;
  const char* text;
};

// Functions returning an int status give 0 on success and otherwise write a message into error (at most
// error_size bytes, terminated). Window questions answer 1 or 0, or -1 when there is no such window.
struct VexoDesktopModule {
  uint32_t abi_version;
  // Opens the display and keeps the events for the life of the process.
  int (*open)(const VexoDesktopEvents* events, char* error, size_t error_size);
  int (*create_window)(const VexoWindowOptions* options, char* error, size_t error_size);
  int (*has_window)(const char* label);
  int (*is_visible)(const char* label);
  int (*is_minimized)(const char* label);
  int (*is_maximized)(const char* label);
  // Non-zero when out was filled.
  int (*geometry)(const char* label, VexoWindowGeometry* out);
  void (*set_position)(const char* label, double x, double y);
  void (*show)(const char* label);
  void (*hide)(const char* label);
  void (*unminimize)(const char* label);
  void (*focus)(const char* label);
  void (*run_script)(const char* label, const char* script, size_t length);
  // icon_dir: a folder holding vexo-tray.png, or null.
  int (*create_tray)(const VexoMenuItem* items, size_t count, const char* tooltip, const char* icon_dir, char* error,
                     size_t error_size);
  int (*register_shortcut)(const char* accelerator, char* error, size_t error_size);
  // Runs the loop until quit; the exit code. menu_hook: a file polled for a menu id chosen as if clicked (tests on
  // displays without a tray host), or null.
  int (*run_loop)(const char* menu_hook);
  void (*quit)(int exit_code);
  // From any thread: runs the task on the loop's thread.
  void (*post)(void (*task)(void* argument), void* argument);
  // Destroys the windows, the tray and the shortcut binding.
  void (*close)(void);
};

typedef const VexoDesktopModule* (*VexoDesktopEntry)(void);

}  // extern "C"
