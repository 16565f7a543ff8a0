#pragma once
// The role tool's view of the one active-role map the runner reads: entries keyed by role id, each with the
// role's name, its persona (ROLE.md text, the run's role prompt) and its configuration as role.json JSON.
// Every function takes the map's lock for its own work only.
#include <optional>
#include <string>
#include <vector>

#include "agent/runner.hpp"
#include "pakt/role.hpp"

namespace vexo::tools::role_tool {

// Inserts or replaces the entry under id.
void put_active(agent::SharedRoles& roles, const std::string& id, const std::string& name, const std::string& role_md,
                const std::optional<pakt::RoleConfig>& config);

// The entries, in map order.
std::vector<agent::RoleEntry> active_entries(const agent::SharedRoles& roles);

// Renames and re-personas the entry under id and, when config is given, replaces its configuration; false
// when the id has no entry.
bool refresh_active(agent::SharedRoles& roles, const std::string& id, const std::string& name,
                    const std::string& role_md, const std::optional<std::optional<pakt::RoleConfig>>& config);

// Replaces the configuration of the entry under id; false when the id has no entry.
bool refresh_active_config(agent::SharedRoles& roles, const std::string& id,
                           const std::optional<pakt::RoleConfig>& config);

// Removes the entry under id, if any.
void remove_active(agent::SharedRoles& roles, const std::string& id);

}  // namespace vexo::tools::role_tool
