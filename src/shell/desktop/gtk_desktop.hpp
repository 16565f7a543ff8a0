#pragma once
// The desktop on GTK: web views for the windows, an Ayatana AppIndicator for the tray, keybinder for the global
// shortcut. No GTK type appears here, so the rest of the shell builds without it.
#include "shell/desktop_runner.hpp"

namespace vexo::shell::desktop {

DesktopRunner gtk_runner();

}  // namespace vexo::shell::desktop
