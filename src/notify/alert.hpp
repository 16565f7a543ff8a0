#pragma once
// A modal message box that waits until the user closes it.
#include <string>
#include <string_view>
#include <vector>

namespace vexo::notify {

// The Linux command: zenity --info --no-markup --title=<title> --text=<message>, run without a shell.
std::vector<std::string> alert_command(std::string_view title, std::string_view message);

}  // namespace vexo::notify
