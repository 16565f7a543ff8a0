#include "tools/role/active_roles.hpp"

#include <mutex>
#include <shared_mutex>

#include "common/text.hpp"
#include "tools/role/role_texts.hpp"

namespace vexo::tools::role_tool {
namespace {

nlohmann::json config_json(const std::optional<pakt::RoleConfig>& config) {
  if (!config) return nullptr;
  return nlohmann::json::parse(role_config_to_json(*config), nullptr, false);
}

// The persona a run takes is the ROLE.md body; a text without front matter is taken whole.
void set_persona(agent::RoleEntry& entry, const std::string& role_md) {
  auto def = pakt::role::parse_role_md(role_md);
  entry.role_prompt = def ? std::string(common::text::trim(def->body)) : role_md;
  entry.role_md = role_md;
}

void set_config(agent::RoleEntry& entry, const std::optional<pakt::RoleConfig>& config) {
  entry.config = config_json(config);
  entry.role_config = config;
}

}  // namespace

void put_active(agent::SharedRoles& roles, const std::string& id, const std::string& name, const std::string& role_md,
                const std::optional<pakt::RoleConfig>& config) {
  agent::RoleEntry entry;
  entry.id = id;
  entry.name = name;
  set_persona(entry, role_md);
  set_config(entry, config);
  std::unique_lock lock(roles.mutex);
  roles.roles.insert_or_assign(id, std::move(entry));
}

std::vector<agent::RoleEntry> active_entries(const agent::SharedRoles& roles) {
  std::shared_lock lock(roles.mutex);
  std::vector<agent::RoleEntry> entries;
  for (const auto& [id, entry] : roles.roles) entries.push_back(entry);
  return entries;
}

bool refresh_active(agent::SharedRoles& roles, const std::string& id, const std::string& name,
                    const std::string& role_md, const std::optional<std::optional<pakt::RoleConfig>>& config) {
  std::unique_lock lock(roles.mutex);
  const auto found = roles.roles.find(id);
  if (found == roles.roles.end()) return false;
  found->second.name = name;
  set_persona(found->second, role_md);
  if (config) set_config(found->second, *config);
  return true;
}

bool refresh_active_config(agent::SharedRoles& roles, const std::string& id,
                           const std::optional<pakt::RoleConfig>& config) {
  std::unique_lock lock(roles.mutex);
  const auto found = roles.roles.find(id);
  if (found == roles.roles.end()) return false;
  set_config(found->second, config);
  return true;
}

void remove_active(agent::SharedRoles& roles, const std::string& id) {
  std::unique_lock lock(roles.mutex);
  roles.roles.erase(id);
}

}  // namespace vexo::tools::role_tool
