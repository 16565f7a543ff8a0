/*
 * Selects either by the forced name or by matching the prompt, never by both: a forced name that
 * cannot be used ends the selection without trying triggers. Several matches may be listed as
 * lines, but only the first one supplies its body.
 */
#include "agent/skill_selection.hpp"

#include <algorithm>

#include "agent/prompt.hpp"
#include "common/log.hpp"

namespace vexo::agent::runner {
namespace {

constexpr std::string_view kSkillLogTarget = "vexo_agent::runner";
constexpr std::size_t kSkillTriggerLimit = 3;

}  // namespace

SelectedSkills select_skills(std::string_view force_skill, std::string_view prompt,
                             const std::optional<tools::skills::SkillLoader>& skills) {
  if (!skills) return {};
  if (!force_skill.empty()) {
    auto skill = skills->get(force_skill);
    if (!skill || !skill->enabled) {
      VLOG_WARN(kSkillLogTarget, "forced skill not found or disabled", {{"force_skill", force_skill}});
      return {};
    }
    VLOG_INFO(kSkillLogTarget, "force-activated skill", {{"skill", skill->name}});
    return {.lines = {"Active skill: " + skill->name + " — " + skill->description}, .body = skill->body};
  }
  if (prompt.empty()) return {};

  std::vector<tools::skills::Skill> matched;
  skills->for_each([&](const tools::skills::Skill& skill) {
    // Matches are copied, so sorting and cutting the list leave the loader's own skills untouched.
    if (skill.enabled && skill.matches_triggers(prompt)) matched.push_back(skill);
  });
  if (matched.empty()) return {};
  // Stable, so equal priorities keep the loader's order. Priorities 5, 9, 5, 1 become 9, 5, 5, 1,
  // and the cut below then drops the 1; cutting first could lose the highest.
  std::stable_sort(matched.begin(), matched.end(),
                   [](const auto& a, const auto& b) { return a.priority > b.priority; });
  // Without the size check, resize would pad a shorter list with blank skills.
  if (matched.size() > kSkillTriggerLimit) matched.resize(kSkillTriggerLimit);

  VLOG_INFO(kSkillLogTarget, "skill matched via trigger",
            {{"skill", matched.front().name}, {"priority", static_cast<std::int64_t>(matched.front().priority)}});
  std::vector<prompt::SkillSummary> summaries;
  for (const auto& skill : matched) summaries.push_back({skill.name, skill.description});
  return {.lines = prompt::format_skill_lines(summaries), .body = matched.front().body};
}

}  // namespace vexo::agent::runner
