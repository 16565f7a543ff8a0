// The message a later desktop start sends the running instance over its socket.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "entry_point.hpp"
#include "platform/single_instance.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  const auto start = vexo::platform::decode_second_start(std::string_view(reinterpret_cast<const char*>(data), size));
  if (start) (void)vexo::platform::encode_second_start(*start);
  return 0;
}
