/*
 * Supplies the bodies of the jobs that follow an installation. The three resolvers share one path:
 * load the stored product, parse it, collect its references and pass them to the installer. A
 * product that cannot be loaded or parsed ends the job without a log entry, whereas a failed agent
 * registration is logged.
 */
#include "server/codes/post_install.hpp"

#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "db/queries/roles.hpp"
#include "db/queries/workflows.hpp"
#include "server/codes/agent_registration.hpp"
#include "server/deps/collectors.hpp"
#include "tools/skills/skill_md.hpp"
#include "workflow/definition.hpp"

namespace vexo::server::codes {
namespace {

// An empty list or an unset installer makes this a no-op, so the resolvers need not check either.
void install_when_any(std::vector<deps::DepRef> refs, const DependencyInstaller& install) {
  if (refs.empty() || !install) return;
  install(std::move(refs));
}

}  // namespace

void resolve_skill_deps(const std::filesystem::path& skill_dir, const DependencyInstaller& install) {
  auto text = common::fs::read_file(skill_dir / "SKILL.md");
  // The text is checked for valid UTF-8 before the parser sees it; an unreadable file ends the job
  // the same way.
  if (!text || !common::text::is_valid_utf8(*text)) return;
  auto skill = tools::skills::parse_skill_md(*text);
  if (!skill) return;
  install_when_any(deps::collect_skill_dependencies(skill->dependencies), install);
}

void resolve_workflow_deps(const db::DbPool& pool, std::string_view workflow_id, const DependencyInstaller& install) {
  auto row = db::queries::get_workflow(pool, workflow_id);
  if (!row || !*row) return;
  auto definition = workflow::WorkflowDef::parse((*row)->definition);
  if (!definition) return;
  install_when_any(deps::collect_workflow_dependencies(*definition), install);
}

void resolve_role_deps(const db::DbPool& pool, std::string_view role_id, const DependencyInstaller& install) {
  auto row = db::queries::get_role(pool, role_id);
  if (!row || !*row) return;
  install_when_any(deps::collect_role_dependencies((*row)->frontmatter), install);
}

void register_agent(const AppState& state, std::string_view role_name, std::string_view slug) {
  auto registered = register_agent_in_loops(state, role_name, slug);
  if (registered) return;
  VLOG_WARN(kCodesTarget, "failed to register agent in loop",
            {{"role", role_name}, {"error", registered.error().message()}});
}

// "Data Analyst" becomes "data-analyst". Two spaces in a row give two hyphens, and other
// punctuation stays. Replacing single bytes works on UTF-8 because the space byte never occurs
// inside a multi-byte character.
std::string agent_slug(std::string_view role_name) {
  std::string slug = common::text::to_lower(role_name);
  for (char& c : slug) {
    if (c == ' ') c = '-';
  }
  return slug;
}

}  // namespace vexo::server::codes
