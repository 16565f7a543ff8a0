// ROLE.md: front matter splitting and the YAML of the role definition.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "entry_point.hpp"
#include "pakt/role.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)vexo::pakt::role::parse_role_md(bytes);
  return 0;
}
