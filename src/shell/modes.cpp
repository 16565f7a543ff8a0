/*
 * Scans the arguments for the relay prefix, stopping at the first match.
 */
#include "shell/modes.hpp"

namespace vexo::shell {

bool is_relay_mode(std::span<const std::string> args) {
  for (const auto& arg : args) {
    if (arg.starts_with(kRelayMarker)) return true;
  }
  return false;
}

}  // namespace vexo::shell
