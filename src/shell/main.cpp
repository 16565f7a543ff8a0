// vexo: the application executable. A first argument "--sandbox-lockdown" selects the last step inside a skill
// script's sandbox; an argument beginning with the extension origin marker selects the native-messaging relay; every
// other start runs the desktop mode (the local server, and the windows when built with them: the desktop module
// inside the executable, loaded only when windows are shown).
#include <iostream>
#include <string>
#include <vector>

#include "common/version.hpp"
#include "sandbox/lockdown/lockdown.hpp"
#include "shell/desktop.hpp"
#ifdef VEXO_DESKTOP
#include "shell/desktop_module_image.hpp"
#endif
#include "shell/modes.hpp"
#include "shell/module_runner.hpp"
#include "shell/relay.hpp"

int main(int argc, char** argv) {
  // The last step inside a skill script's sandbox: nothing else of the program may run first.
  if (vexo::sandbox::lockdown::is_lockdown_mode(argc, argv)) vexo::sandbox::lockdown::run_lockdown(argc, argv);
  const std::vector<std::string> args(argv, argv + argc);
  // Answered before anything else: an update's health check runs the new program this way.
  if (args.size() == 2 && args[1] == "--version") {
    std::cout << "vexo " << vexo::common::kAppVersion << std::endl;
    return 0;
  }
  if (vexo::shell::is_relay_mode(args))
    return vexo::shell::run_native_messaging_relay(vexo::shell::default_relay_parts());
#ifdef VEXO_DESKTOP
  return vexo::shell::run_desktop(
      args, [] { return vexo::shell::load_module_windows(vexo::shell::embedded_desktop_module()); });
#else
  return vexo::shell::run_desktop(args);
#endif
}
