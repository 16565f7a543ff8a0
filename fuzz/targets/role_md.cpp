// ROLE.md: front matter splitting and the YAML of the role definition.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pakt/role.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)vexo::pakt::role::parse_role_md(bytes);
  return 0;
}
