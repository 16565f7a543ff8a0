#pragma once
// The role tool's view of the one active-role map the runner reads: entries keyed by role id, each with the
// role's name, its persona (ROLE.md text, the run's role prompt) and its configuration as role.json JSON. The
// map itself belongs to the runner, which implements ActiveRoles; every call takes the map's lock for its own
// work only.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "pakt/role.hpp"

namespace vexo::tools::role_tool {

// One active role, as the role tool writes and reads it.
struct ActiveRole {
  std::string id;
  std::string name;
  std::string role_prompt;  // the ROLE.md body (the whole text when it has no front matter)
  std::string role_md;      // the whole ROLE.md text
  nlohmann::json config;    // role.json's JSON, null without one
  std::optional<pakt::RoleConfig> role_config;
};

// The active-role map.
class ActiveRoles {
 public:
  virtual ~ActiveRoles() = default;
  // Inserts or replaces the entry under role.id.
  virtual void put(ActiveRole role) = 0;
  // The entries, in map order.
  virtual std::vector<ActiveRole> entries() const = 0;
  // Changes the entry under id in place; false when the id has no entry.
  virtual bool update(const std::string& id, const std::function<void(ActiveRole&)>& change) = 0;
  // Removes the entry under id, if any.
  virtual void remove(const std::string& id) = 0;
  // Removes the entries that pick chooses (only the first in map order when first_only) and returns them.
  virtual std::vector<ActiveRole> remove_if(const std::function<bool(const ActiveRole&)>& pick, bool first_only) = 0;
};

// A map of the role tool's own, for a tool that is given none.
std::shared_ptr<ActiveRoles> make_own_active_roles();

// Inserts or replaces the entry under id.
void put_active(ActiveRoles& roles, const std::string& id, const std::string& name, const std::string& role_md,
                const std::optional<pakt::RoleConfig>& config);

// The entries, in map order.
std::vector<ActiveRole> active_entries(const ActiveRoles& roles);

// Renames and re-personas the entry under id and, when config is given, replaces its configuration; false
// when the id has no entry.
bool refresh_active(ActiveRoles& roles, const std::string& id, const std::string& name, const std::string& role_md,
                    const std::optional<std::optional<pakt::RoleConfig>>& config);

// Replaces the configuration of the entry under id; false when the id has no entry.
bool refresh_active_config(ActiveRoles& roles, const std::string& id, const std::optional<pakt::RoleConfig>& config);

// Removes the entry under id, if any.
void remove_active(ActiveRoles& roles, const std::string& id);

}  // namespace vexo::tools::role_tool
