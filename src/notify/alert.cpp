#include "notify/alert.hpp"

namespace vexo::notify {

std::vector<std::string> alert_command(std::string_view title, std::string_view message) {
  // "--opt=value" keeps a text that starts with "-" from being read as an option.
  return {"zenity", "--info", "--no-markup", "--title=" + std::string(title), "--text=" + std::string(message)};
}

}  // namespace vexo::notify
