#include "tools/skills/skill.hpp"

#include "common/text.hpp"

namespace vexo::tools::skills {

bool Skill::matches_triggers(std::string_view message) const {
  if (triggers.empty()) return false;
  const std::string lowered = common::text::to_lower(message);
  for (const auto& trigger : triggers) {
    if (lowered.find(common::text::to_lower(trigger)) != std::string::npos) return true;
  }
  return false;
}

}  // namespace vexo::tools::skills
