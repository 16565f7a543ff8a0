#pragma once
// Readers of the small text files and program outputs that describe the machine: /etc/os-release,
// /proc/cpuinfo and /proc/meminfo, nmcli's terse device list. They accept any text.
#include <optional>
#include <string>
#include <string_view>

namespace vexo::tools::os {

// PRETTY_NAME of an os-release text, its quotes and backslash escapes removed.
std::optional<std::string> os_release_pretty_name(std::string_view text);
// The value of the first "key<spaces or tabs>: value" line (as /proc/cpuinfo and /proc/meminfo write them).
std::optional<std::string> colon_field(std::string_view text, std::string_view key);
// The first Wi-Fi device of "nmcli -t -f TYPE,DEVICE device" ("wifi:wlan0" lines, ':' escaped as "\:").
std::optional<std::string> nmcli_wifi_device(std::string_view text);
// The system summary: host name, "Linux: <name> <kernel>", processor, memory in GB and uptime, one per line.
std::string linux_summary(std::string_view hostname, std::string_view os_release, std::string_view kernel,
                          std::string_view cpuinfo, std::string_view meminfo, std::string_view uptime);

}  // namespace vexo::tools::os
