/*
 * Decides whether a dependency is already on this machine. Workflows are compared with database
 * rows; skills are searched as files, first in the user's folder and then in the store, with
 * direct path checks before the walk through the whole store. The first match ends the search with
 * true.
 */
#include "server/deps/presence.hpp"

#include "common/fs.hpp"
#include "common/text.hpp"
#include "db/queries/workflows.hpp"
#include "pakt/walk.hpp"
#include "tools/skills/skill_md.hpp"

namespace vexo::server::deps {
namespace {

namespace fs = std::filesystem;

// The error_code overload keeps exists from throwing; a path that cannot be examined reads as
// missing.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

// A relative path that stays below the folder it is joined to.
bool stays_inside(std::string_view name) {
  if (name.empty() || name.starts_with('/') || name.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  // Looks at one component per turn: "a/b" passes, "a//b" and "a/" fail on an empty part, "a/../b"
  // fails on "..".
  while (true) {
    const auto slash = name.find('/', start);
    const auto part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool workflow_present(const DepRef& dep, const db::DbPool& pool) {
  // An install code is looked up as it stands; when no row has it, names are not tried.
  if (dep.reference.starts_with("WORK-")) {
    auto row = db::queries::get_workflow_by_code(pool, dep.reference);
    return row && row->has_value();
  }
  const std::string name = common::text::to_lower(short_name(dep.reference));
  auto rows = db::queries::list_workflows(pool, 100, 0);
  if (!rows) return false;
  for (const auto& row : *rows) {
    // Names are compared without regard to case and by short name, whereas an id has to equal the
    // whole reference.
    if (common::text::to_lower(row.name) == name || row.id == dep.reference) return true;
  }
  return false;
}

// The store holds a skill of that name: a SKILL.md directory named so or declaring that name, or a package
// in a directory of that name.
bool store_has_skill(const fs::path& store, std::string_view name) {
  bool found = false;
  pakt::reader::find_artifact_dirs(store, "SKILL.md", [&](const fs::path& dir) {
    // The callback has no way to stop the walk, so later directories are passed over here. Without
    // this return the assignment at the end could set a match back to false.
    if (found) return;
    if (dir.filename() == name) {
      found = true;
      return;
    }
    auto bytes = common::fs::read_file(dir / "SKILL.md");
    if (!bytes) return;
    auto skill = tools::skills::parse_skill_md(*bytes);
    found = skill && skill->name == name;
  });
  if (found) return true;
  std::vector<fs::path> packages;
  pakt::registry::collect_pakt_files(store, packages);
  for (const auto& package : packages) {
    // Only the direct parent counts: a package in <store>/org/pdf/ answers for "pdf", not for
    // "org".
    if (package.parent_path().filename() == name) return true;
  }
  return false;
}

bool skill_present(const DepRef& dep, const CascadeServices& services) {
  const std::string_view name = short_name(dep.reference);
  // Both folders have to be configured, and the name is checked before it becomes part of a path.
  if (!services.user_skills_dir || !services.store_skills_dir || !stays_inside(name)) return false;
  const fs::path& user = *services.user_skills_dir;
  const fs::path& store = *services.store_skills_dir;
  if (path_exists(user / (std::string(name) + ".yaml")) || path_exists(user / std::string(name) / "SKILL.md"))
    return true;
  if (!path_exists(store)) return false;
  if (dep.reference.starts_with('@')) {
    std::string_view base = std::string_view(dep.reference).substr(1);
    base = base.substr(0, base.find('@'));
    if (stays_inside(base) && path_exists(store / std::string(base))) return true;
  }
  return store_has_skill(store, name);
}

}  // namespace

bool is_present(const DepRef& dep, const CascadeServices& services) {
  return dep.dep_type == DepType::Workflow ? workflow_present(dep, services.pool) : skill_present(dep, services);
}

}  // namespace vexo::server::deps
