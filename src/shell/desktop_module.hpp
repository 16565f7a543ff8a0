#pragma once
// The desktop module (the GTK side of the windows), compiled into the executable and loaded from an in-memory
// file only by a start that shows windows, so the rest never maps the GTK and WebKit libraries, and an update,
// which replaces only the executable, always brings the module that matches it.
#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "shell/desktop_module_abi.hpp"

namespace vexo::shell {

// Loads the module from its bytes: written to a sealed in-memory file, which stays open for the life of the
// process, and opened through /proc/self/fd. The module's table, or why it cannot be used.
std::expected<const VexoDesktopModule*, std::string> load_desktop_module(std::span<const std::byte> image);

}  // namespace vexo::shell
