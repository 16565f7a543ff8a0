#pragma once
// The dependencies a skill, a workflow or a role names, in a fixed order. They never fail and touch nothing.
#include <string>
#include <string_view>
#include <vector>

#include "pakt/role.hpp"
#include "server/deps/dep_ref.hpp"
#include "workflow/definition.hpp"

namespace vexo::server::deps {

// One skill reference per name of a SKILL.md's dependencies, in order (no de-duplication).
std::vector<DepRef> collect_skill_dependencies(const std::vector<std::string>& names);
// Dependency skills, dependency workflows, then each activity's skills; the first of equal references kept.
std::vector<DepRef> collect_workflow_dependencies(const workflow::WorkflowDef& definition);
// The role's skills, then each binding's activity skills.
std::vector<DepRef> collect_role_config_dependencies(const pakt::RoleConfig& config);
// The role's configuration text: collect_role_config_dependencies when it parses, else the strings of a
// top-level "skills" array, else nothing.
std::vector<DepRef> collect_role_dependencies(std::string_view config_text);

}  // namespace vexo::server::deps
