// vexo: the application executable. An argument beginning with the extension origin marker selects the
// native-messaging relay; every other start runs the desktop mode (the local server, windows to come).
#include <iostream>
#include <string>
#include <vector>

#include "shell/desktop.hpp"
#include "shell/modes.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (vexo::shell::is_relay_mode(args)) {
    std::cerr << "vexo: the native-messaging relay is not available in this build" << std::endl;
    return 2;
  }
  return vexo::shell::run_desktop();
}
