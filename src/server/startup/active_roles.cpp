/*
 * Builds the in-memory record of a role from its stored texts and fills the shared registry with
 * the enabled roles at start-up. The rows are read before the registry's lock is taken, so other
 * users of the registry do not wait for the database; the entries are then built and stored under
 * the lock.
 */
#include "server/startup/active_roles.hpp"

#include <mutex>

#include "common/log.hpp"
#include "common/text.hpp"
#include "db/queries/roles.hpp"

namespace vexo::server {

namespace {

constexpr std::string_view kActiveRolesTarget = "vexo_server";
constexpr std::int64_t kRoleListLimit = 1000;

}  // namespace

agent::RoleEntry active_role_entry(std::string id, std::string name, std::string role_md,
                                   std::optional<std::string_view> frontmatter) {
  agent::RoleEntry entry;
  auto def = pakt::role::parse_role_md(role_md);
  entry.role_prompt = def ? std::string(common::text::trim(def->body)) : role_md;
  if (frontmatter && !common::text::trim(*frontmatter).empty()) {
    // The front matter is read twice, independently: into the typed configuration and as raw JSON.
    // If one reading fails, that field keeps its default and the other is still filled.
    if (auto config = pakt::role::parse_role_config(*frontmatter)) entry.role_config = std::move(*config);
    auto json = nlohmann::json::parse(*frontmatter, nullptr, false);
    if (!json.is_discarded()) entry.config = std::move(json);
  }
  entry.id = std::move(id);
  entry.name = std::move(name);
  // Moved last, because the parsing and the fallback persona above read it.
  entry.role_md = std::move(role_md);
  return entry;
}

std::size_t restore_active_roles(const db::DbPool& db, agent::SharedRoles& roles) {
  auto rows = db::queries::list_roles(db, kRoleListLimit, 0);
  if (!rows) {
    VLOG_WARN(kActiveRolesTarget, "failed to list roles for the active roles", {{"error", rows.error().message()}});
    return 0;
  }
  std::size_t restored = 0;
  {
    std::unique_lock lock(roles.mutex);
    for (const auto& row : *rows) {
      if (row.is_enabled == 0) continue;
      // An entry already registered under the id is replaced.
      roles.roles.insert_or_assign(row.id, active_role_entry(row.id, row.name, row.role_md, row.frontmatter));
      ++restored;
    }
  }
  VLOG_INFO(kActiveRolesTarget, "restored active roles from DB", {{"count", static_cast<std::uint64_t>(restored)}});
  return restored;
}

}  // namespace vexo::server
