/*
 * Turns the names held by skills, workflows and roles into flat lists of DepRef, in the order they
 * are read and without looking anything up. Workflow lists drop repeats, while skill and role
 * lists keep them. Role text goes through the typed role parser first and falls back to plain
 * JSON.
 */
#include "server/deps/collectors.hpp"

#include <nlohmann/json.hpp>
#include <set>

namespace vexo::server::deps {

std::vector<DepRef> collect_skill_dependencies(const std::vector<std::string>& names) {
  std::vector<DepRef> out;
  for (const auto& name : names) out.push_back({name, DepType::Skill});
  return out;
}

std::vector<DepRef> collect_workflow_dependencies(const workflow::WorkflowDef& definition) {
  std::vector<DepRef> out;
  std::set<std::string> seen;
  const auto add = [&](const std::string& reference, DepType type) {
    // The type is part of the key, so a skill and a workflow that share the reference "a" are both
    // kept, as "skill:a" and "workflow:a".
    const std::string key = (type == DepType::Skill ? "skill:" : "workflow:") + reference;
    if (seen.insert(key).second) out.push_back({reference, type});
  };
  for (const auto& skill : definition.dependencies.skills) add(skill, DepType::Skill);
  for (const auto& flow : definition.dependencies.workflows) add(flow, DepType::Workflow);
  for (const auto& activity : definition.activities) {
    for (const auto& skill : activity.skills) add(skill, DepType::Skill);
  }
  return out;
}

std::vector<DepRef> collect_role_config_dependencies(const pakt::RoleConfig& config) {
  // A skill named by the role and again by an activity comes out twice.
  std::vector<DepRef> out = collect_skill_dependencies(config.skills);
  for (const auto& [name, binding] : config.workflows) {
    for (const auto& activity : binding.activities) {
      for (const auto& skill : activity.skills) out.push_back({skill, DepType::Skill});
    }
  }
  return out;
}

std::vector<DepRef> collect_role_dependencies(std::string_view config_text) {
  if (auto config = pakt::role::parse_role_config(config_text)) return collect_role_config_dependencies(*config);
  // The false argument turns exceptions off: malformed text gives a discarded value and ends as an
  // empty list.
  const auto json = nlohmann::json::parse(config_text, nullptr, false);
  std::vector<DepRef> out;
  if (json.is_discarded() || !json.is_object()) return out;
  const auto skills = json.find("skills");
  if (skills == json.end() || !skills->is_array()) return out;
  for (const auto& item : *skills) {
    // Entries are judged one by one, so ["a", 5, "b"] still gives "a" and "b".
    if (item.is_string()) out.push_back({item.get<std::string>(), DepType::Skill});
  }
  return out;
}

}  // namespace vexo::server::deps
