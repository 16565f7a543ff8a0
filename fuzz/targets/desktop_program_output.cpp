// What desktop programs print (wmctrl's window and desktop lists, nmcli's device list) and the system files
// the os tool reads (/proc/<pid>/stat, /etc/os-release, /proc/cpuinfo and meminfo, /proc/uptime).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "entry_point.hpp"
#include "tools/os/proc_info.hpp"
#include "tools/os/system_facts.hpp"
#include "tools/os/window_list.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  using namespace vexo::tools::os;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_wmctrl_windows(text);
  (void)parse_wmctrl_desktops(text);
  (void)parse_proc_stat(text);
  (void)nmcli_wifi_device(text);
  (void)linux_summary(text, text, text, text, text, text);
  return 0;
}
