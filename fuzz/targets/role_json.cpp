// role.json: the role's workflow bindings, read strictly, checked, and each binding written as a workflow.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "entry_point.hpp"
#include "pakt/role.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto config = vexo::pakt::role::parse_role_config(bytes)) {
    for (const auto& [name, binding] : config->workflows) (void)binding.to_inline_workflow(name);
  }
  return 0;
}
