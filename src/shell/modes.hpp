#pragma once
// Which of the executable's two modes a command line selects: a browser starting the executable as the
// native-messaging host of the extension passes the extension's origin, which selects the relay.
#include <span>
#include <string>
#include <string_view>

namespace vexo::shell {

inline constexpr std::string_view kRelayMarker = "chrome-extension://";

// True when any argument (the program path included) begins with the relay marker, byte for byte.
bool is_relay_mode(std::span<const std::string> args);

}  // namespace vexo::shell
