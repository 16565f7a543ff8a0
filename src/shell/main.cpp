// vexo: the application executable. An argument beginning with the extension origin marker selects the
// native-messaging relay; every other start runs the desktop mode (the local server, windows to come).
#include <string>
#include <vector>

#include "shell/desktop.hpp"
#include "shell/modes.hpp"
#include "shell/relay.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (vexo::shell::is_relay_mode(args))
    return vexo::shell::run_native_messaging_relay(vexo::shell::default_relay_parts());
  return vexo::shell::run_desktop();
}
