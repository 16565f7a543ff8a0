#pragma once
// The desktop's windows, tray and shortcut through the desktop module: the runner the desktop mode drives.
#include "shell/desktop_module_abi.hpp"
#include "shell/desktop_runner.hpp"

namespace vexo::shell {

// A runner over the loaded module (kept for the life of the process).
DesktopRunner module_runner(const VexoDesktopModule& module);

// The windows loader of the executable: loads the module beside it (desktop_module_path()).
std::expected<DesktopRunner, std::string> load_module_windows();

}  // namespace vexo::shell
