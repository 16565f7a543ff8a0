// SKILL.md files: front matter and body.
#include "tools/skills/skill_md.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "entry_point.hpp"

extern "C" int VEXO_FUZZ_ENTRY_POINT(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)vexo::tools::skills::split_frontmatter(bytes);
  // Only a skill that parsed is validated, and the verdict is dropped because a rejected skill is
  // as acceptable here as a valid one.
  if (auto skill = vexo::tools::skills::parse_skill_md(bytes)) (void)skill->validate();
  return 0;
}
