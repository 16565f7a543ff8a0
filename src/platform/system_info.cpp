#include "platform/system_info.hpp"

namespace vexo::platform {

const SystemInfo& system_info() {
  static const SystemInfo info{
      .os_name = "Linux",
      .shell = "/bin/sh",
      .shell_note = "Commands run in /bin/sh. Use POSIX shell commands and the usual Unix utilities (ps, ls, curl, "
                    "etc.), not PowerShell cmdlets.",
  };
  return info;
}

}  // namespace vexo::platform
