#pragma once
// Which skills a run uses: the one the caller forces by name, or up to three enabled skills whose triggers
// occur in the user's message, highest priority first. Chosen once per run, before the system prompt.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/skills/loader.hpp"

namespace vexo::agent::runner {

struct SelectedSkills {
  std::vector<std::string> lines;   // "Active skill: ..." or up to three "Available skill: ..." lines
  std::optional<std::string> body;  // instructions of the first selected skill
};

// Never fails: a missing or disabled forced skill, or no match, selects nothing.
SelectedSkills select_skills(std::string_view force_skill, std::string_view prompt,
                             const std::optional<tools::skills::SkillLoader>& skills);

}  // namespace vexo::agent::runner
