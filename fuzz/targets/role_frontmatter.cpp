// The roles routes' ROLE.md reader: the front matter found between "---" marks and read as a strict record,
// and the copy's rewritten name line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "entry_point.hpp"
#include "server/handlers/roles/role_document.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto parsed = vexo::server::handlers::roles::parse_frontmatter(bytes)) {
    (void)vexo::server::handlers::roles::regenerate_role_md(parsed->frontmatter.name, "d", *parsed);
  }
  (void)vexo::server::handlers::roles::duplicate_role_md(bytes, "Copy");
  return 0;
}
