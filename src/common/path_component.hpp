#pragma once
// The one check for a name that becomes a file or directory name (skills, workflows, roles, downloads): a
// name that passes can be joined to a folder without leaving it or naming a device.
#include <string_view>

namespace vexo::common {

// True when `name` is a single safe path component: not empty, not "." or "..", no "/", "\", ":" or control
// character (NUL included), no trailing dot or space, and not a reserved device name (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, in any letter case, with or without an extension).
bool is_safe_path_component(std::string_view name);

}  // namespace vexo::common
