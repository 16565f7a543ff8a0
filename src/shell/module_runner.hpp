#pragma once
// The desktop's windows, tray and shortcut through the desktop module: the runner the desktop mode drives.
#include <cstddef>
#include <span>

#include "shell/desktop_module_abi.hpp"
#include "shell/desktop_runner.hpp"

namespace vexo::shell {

// A runner over the loaded module (kept for the life of the process).
DesktopRunner module_runner(const VexoDesktopModule& module);

// The windows loader of the executable: loads the module from its bytes (load_desktop_module).
std::expected<DesktopRunner, std::string> load_module_windows(std::span<const std::byte> image);

}  // namespace vexo::shell
