#pragma once
// GtkShell: the window system's side of the desktop on GTK 3, WebKitGTK, an Ayatana AppIndicator and keybinder.
// It only carries out requests and reports events (VexoDesktopEvents); the decisions are the executable's.
// Everything runs on the thread that runs the GTK loop.
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/desktop_module_abi.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _AppIndicator AppIndicator;

namespace vexo::shell::desktop {

class GtkShell final {
 public:
  explicit GtkShell(const VexoDesktopEvents& events) : events_(events) {}
  ~GtkShell();
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  const VexoDesktopEvents& events() const { return events_; }
  // Runs the GTK loop until quit(); the exit code. With a menu hook file, a menu id written there is chosen as
  // if clicked.
  int run_loop(const char* menu_hook);

  std::expected<void, std::string> create_window(const VexoWindowOptions& options);
  bool has_window(std::string_view label) const;
  std::optional<bool> is_visible(std::string_view label) const;
  std::optional<bool> is_minimized(std::string_view label) const;
  std::optional<bool> is_maximized(std::string_view label) const;
  std::optional<VexoWindowGeometry> geometry(std::string_view label) const;
  void set_position(std::string_view label, double x, double y);
  void show(std::string_view label);
  void hide(std::string_view label);
  void unminimize(std::string_view label);
  void focus(std::string_view label);
  void run_script(std::string_view label, std::string_view script);
  std::expected<void, std::string> create_tray(const std::vector<VexoMenuItem>& menu, const std::string& tooltip,
                                               const char* icon_dir);
  std::expected<void, std::string> register_shortcut(const std::string& accelerator);
  void quit(int exit_code);

  // One window with its web view and the state the window system reported last.
  struct Window {
    std::string label;
    GtkShell* shell = nullptr;
    GtkWidget* widget = nullptr;
    WebKitWebView* view = nullptr;
    bool minimized = false;
    bool maximized = false;
    bool guarded = false;
    bool drag_inside = false;
    unsigned leave_timer = 0;
  };
  // A tray-menu entry's id, handed to its activate signal.
  struct MenuEntry {
    GtkShell* shell = nullptr;
    std::string id;
  };

 private:
  Window* find(std::string_view label) const;

  const VexoDesktopEvents events_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::vector<std::unique_ptr<MenuEntry>> menu_entries_;
  std::string accelerator_;
  std::string menu_hook_path_;
  unsigned menu_hook_timer_ = 0;
  int exit_code_ = 0;
};

}  // namespace vexo::shell::desktop
