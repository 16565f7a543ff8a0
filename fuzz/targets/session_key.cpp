// Session keys, which arrive from clients and channels.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/keyparser.hpp"
#include "entry_point.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vexo::agent::keyparser::parse_session_key(text);
  // One input supplies both arguments: "a:b:c" splits at the first colon into "a" and "b:c", and
  // input without a colon skips the second call.
  const auto colon = text.find(':');
  if (colon != std::string_view::npos) {
    (void)vexo::agent::keyparser::cloud_session_key(text.substr(0, colon), text.substr(colon + 1));
  }
  return 0;
}
