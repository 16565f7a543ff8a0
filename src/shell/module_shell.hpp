#pragma once
// The desktop's window system as the desktop module provides it: DesktopShell over the module's table, and the
// module's events handed to DesktopApp.
#include "shell/desktop_app.hpp"
#include "shell/desktop_module_abi.hpp"
#include "shell/desktop_shell.hpp"

namespace vexo::shell {

class ModuleShell final : public DesktopShell {
 public:
  explicit ModuleShell(const VexoDesktopModule& module) : module_(module) {}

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
  // The icon is written to <data dir>/icons/vexo-tray.png, where an indicator host can load it.
  std::expected<void, std::string> create_tray(const std::vector<MenuItem>& menu, const std::string& tooltip) override;
  std::expected<void, std::string> register_shortcut(const std::string& accelerator) override;
  void quit(int exit_code) override;

 private:
  const VexoDesktopModule& module_;
};

// The module's events, each handed to the app's handler of it; the app must outlive the module's loop.
VexoDesktopEvents desktop_events(DesktopApp& app);

}  // namespace vexo::shell
