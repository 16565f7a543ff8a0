/*
 * Judges a name by its spelling alone, without touching the file system: character and ending
 * tests run first, then the part before the first dot is compared with the device names.
 */
#include "common/path_component.hpp"

#include <array>
#include <cctype>
#include <string>

namespace vexo::common {

namespace {

bool is_device_name(std::string_view name) {
  // A device name is reserved with any extension ("con.txt" too).
  const std::string_view stem = name.substr(0, name.find('.'));
  std::string upper;
  for (const char c : stem) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (const auto device : kPlain) {
    if (upper == device) return true;
  }
  // Only four characters ending in 1 to 9 count, so "com1.log" is refused while "COM0" and "COM10"
  // pass.
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT"))) {
    return upper[3] >= '1' && upper[3] <= '9';
  }
  return false;
}

}  // namespace

bool is_safe_path_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    // Unsigned, because UTF-8 bytes from 0x80 up would count as below 0x20 where char is signed.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7f) return false;
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  return !is_device_name(name);
}

}  // namespace vexo::common
