// Install codes typed into the chat.
#include "comm/install_code.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "entry_point.hpp"

// Parses the whole input as one code and, when that succeeds, turns the resulting code type into
// text.
extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  const auto code = vexo::comm::parse_code(std::string_view(reinterpret_cast<const char*>(data), size));
  if (code) (void)vexo::comm::to_string(code->code_type);
  return 0;
}
