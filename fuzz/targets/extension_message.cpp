// Messages a relay sends on /ws/extension: the first one read as the identification, every one read as a
// tool_response or a handshake.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "browser/extension_messages.hpp"
#include "entry_point.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vexo::browser::hello_browser(text);
  const auto message = vexo::browser::read_extension_message(text);
  if (message.response && message.response->outcome) (void)message.response->outcome->dump();
  return 0;
}
