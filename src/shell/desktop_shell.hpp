#pragma once
// DesktopShell: what the desktop logic asks of the window system (windows by label, the tray, the global
// shortcut, page scripts, exit). The GTK implementation drives real windows; tests drive a fake. Requests on
// windows never fail from the caller's point of view: a missing window is simply not touched.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/window_state.hpp"

namespace vexo::shell {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kPromptWindow = "prompt";

struct WindowOptions {
  std::string label;
  std::string url;                  // the page to load
  std::optional<std::string> html;  // a local page shown instead of the address
  std::string title = "Vexo";
  double width = 0;  // inner size, logical pixels
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  std::optional<std::pair<double, double>> position;  // outer position, logical pixels; none: the system's choice
  bool centered = false;
  bool decorated = true;
  bool resizable = true;
  bool always_on_top = false;
  bool visible = false;
  // Navigation and new-window requests of this window go to DesktopApp's rules.
  bool guarded_navigation = false;
};

// A tray-menu entry; an empty id is a separator.
struct MenuItem {
  std::string id;
  std::string text;
  bool operator==(const MenuItem&) const = default;
};

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;

  virtual std::expected<void, std::string> create_window(const WindowOptions& options) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  // Nothing when the question cannot be answered (no such window).
  virtual std::optional<bool> is_visible(std::string_view label) const = 0;
  virtual std::optional<bool> is_minimized(std::string_view label) const = 0;
  virtual std::optional<bool> is_maximized(std::string_view label) const = 0;
  virtual std::optional<PhysicalGeometry> geometry(std::string_view label) const = 0;
  virtual void set_position(std::string_view label, double x, double y) = 0;
  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual void unminimize(std::string_view label) = 0;
  virtual void focus(std::string_view label) = 0;
  // Runs the script in the window's page without waiting for a result.
  virtual void run_script(std::string_view label, const std::string& script) = 0;

  virtual std::expected<void, std::string> create_tray(const std::vector<MenuItem>& menu,
                                                       const std::string& tooltip) = 0;
  // Registers the system-wide shortcut (e.g. "<Ctrl><Shift>space"); its presses reach DesktopApp.
  virtual std::expected<void, std::string> register_shortcut(const std::string& accelerator) = 0;
  // Ends the event loop; the process then exits with the code.
  virtual void quit(int exit_code) = 0;
};

}  // namespace vexo::shell
