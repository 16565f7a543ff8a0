#pragma once
// The follow-up work of an installation from a code: installing the dependencies the new skill, workflow or role
// names, and registering a new role as an agent in the bot's loop. The steps start these as jobs; each body
// below runs synchronously inside its job and ends silently when there is nothing to do.
#include <filesystem>
#include <string_view>

#include "db/pool.hpp"
#include "server/app_state.hpp"
#include "server/codes/code_services.hpp"

namespace vexo::server::codes {

// The skill names listed under dependencies in <dir>/SKILL.md.
void resolve_skill_deps(const std::filesystem::path& skill_dir, const DependencyInstaller& install);
// The references of the stored workflow's definition.
void resolve_workflow_deps(const db::DbPool& pool, std::string_view workflow_id, const DependencyInstaller& install);
// The references of the stored role's frontmatter.
void resolve_role_deps(const db::DbPool& pool, std::string_view role_id, const DependencyInstaller& install);
// Registers the role as an agent in the bot's loop; a failure is the WARN "failed to register agent in loop".
void register_agent(const AppState& state, std::string_view role_name, std::string_view slug);

// The agent slug of a role: its name lower-cased (full Unicode) with every space replaced by "-".
std::string agent_slug(std::string_view role_name);

}  // namespace vexo::server::codes
