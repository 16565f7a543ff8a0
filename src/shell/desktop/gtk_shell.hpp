#pragma once
// GtkShell: DesktopShell over GTK 3, WebKitGTK, an Ayatana AppIndicator and keybinder. Everything runs on the
// thread that runs the GTK loop.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/desktop_app.hpp"
#include "shell/desktop_shell.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _AppIndicator AppIndicator;

namespace vexo::shell::desktop {

class GtkShell final : public DesktopShell {
 public:
  GtkShell() = default;
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // The logic that receives this shell's events; set before any window exists.
  void attach(DesktopApp& app) { app_ = &app; }
  DesktopApp& app() { return *app_; }
  // Runs the GTK loop until quit(); the exit code. With VEXO_TRAY_MENU_HOOK naming a file, a menu id written
  // there is chosen as if clicked (tests on desktops without a tray host reach "quit" this way).
  int run_loop();

  std::expected<void, std::string> create_window(const WindowOptions& options) override;
  bool has_window(std::string_view label) const override;
  std::optional<bool> is_visible(std::string_view label) const override;
  std::optional<bool> is_minimized(std::string_view label) const override;
  std::optional<bool> is_maximized(std::string_view label) const override;
  std::optional<PhysicalGeometry> geometry(std::string_view label) const override;
  void set_position(std::string_view label, double x, double y) override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void unminimize(std::string_view label) override;
  void focus(std::string_view label) override;
  void run_script(std::string_view label, const std::string& script) override;
  std::expected<void, std::string> create_tray(const std::vector<MenuItem>& menu, const std::string& tooltip) override;
  std::expected<void, std::string> register_shortcut(const std::string& accelerator) override;
  void quit(int exit_code) override;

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

  DesktopApp* app_ = nullptr;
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
