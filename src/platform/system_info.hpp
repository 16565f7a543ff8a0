#pragma once
// What the prompts tell the model about the machine it works on: the operating system's name and the shell
// that runs the commands the model writes.
#include <string>

namespace vexo::platform {

struct SystemInfo {
  std::string os_name;  // e.g. "Linux"
  std::string shell;    // the program that runs a model-written command line, e.g. "/bin/sh"
};

// The running system's facts (fixed for the build's platform).
const SystemInfo& system_info();

}  // namespace vexo::platform
