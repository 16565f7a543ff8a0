#include "tools/role/active_roles.hpp"

#include <mutex>
#include <shared_mutex>

#include "tools/role/role_texts.hpp"

namespace vexo::tools::role_tool {
namespace {

nlohmann::json config_json(const std::optional<pakt::RoleConfig>& config) {
  if (!config) return nullptr;
  return nlohmann::json::parse(role_config_to_json(*config), nullptr, false);
}

}  // namespace

void put_active(agent::SharedRoles& roles, const std::string& id, const std::string& name, const std::string& role_md,
                const std::optional<pakt::RoleConfig>& config) {
  agent::RoleEntry entry{id, name, role_md, config_json(config)};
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
  const auto json = config ? std::optional(config_json(*config)) : std::nullopt;
  std::unique_lock lock(roles.mutex);
  const auto found = roles.roles.find(id);
  if (found == roles.roles.end()) return false;
  found->second.name = name;
  found->second.role_prompt = role_md;
  if (json) found->second.config = *json;
  return true;
}

bool refresh_active_config(agent::SharedRoles& roles, const std::string& id,
                           const std::optional<pakt::RoleConfig>& config) {
  auto json = config_json(config);
  std::unique_lock lock(roles.mutex);
  const auto found = roles.roles.find(id);
  if (found == roles.roles.end()) return false;
  found->second.config = std::move(json);
  return true;
}

void remove_active(agent::SharedRoles& roles, const std::string& id) {
  std::unique_lock lock(roles.mutex);
  roles.roles.erase(id);
}

}  // namespace vexo::tools::role_tool
