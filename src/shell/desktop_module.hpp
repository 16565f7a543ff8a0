#pragma once
// The desktop module (libvexo_desktop.so) beside the executable: where it is and loading it. Only a start that
// shows windows loads it, so the rest never maps the GTK and WebKit libraries.
#include <expected>
#include <filesystem>
#include <string>

#include "shell/desktop_module_abi.hpp"

namespace vexo::shell {

inline constexpr std::string_view kDesktopModuleFile = "libvexo_desktop.so";

// The module's path: the folder of the running executable (/proc/self/exe) and kDesktopModuleFile.
std::filesystem::path desktop_module_path();

// Loads the module at the path and returns its table, kept for the life of the process. Errors:
// "desktop module not found: <path>" when there is no such file, otherwise why it cannot be used.
std::expected<const VexoDesktopModule*, std::string> load_desktop_module(const std::filesystem::path& path);

}  // namespace vexo::shell
