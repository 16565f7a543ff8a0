// The body of POST /deps/approve: a list of dependency references, and a role configuration's dependencies.
#include "server/deps/dep_ref.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "entry_point.hpp"
#include "server/deps/collectors.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  namespace jr = vexo::common::json_record;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)jr::read(bytes, jr::list(vexo::server::deps::dep_ref_reader()));
  (void)vexo::server::deps::collect_role_dependencies(bytes);
  return 0;
}
