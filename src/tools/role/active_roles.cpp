/*
 * Writes role entries into an active-role map and supplies an in-memory map for a tool that has
 * none. The put and refresh functions fill entries through shared helpers, so the fields derived
 * from one source change together. They reach the map through the ActiveRoles interface, where a
 * refresh runs as a callback inside update.
 */
#include "tools/role/active_roles.hpp"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "common/text.hpp"
#include "tools/role/role_texts.hpp"

namespace vexo::tools::role_tool {
namespace {

// Parsing runs with exceptions off: text that is not valid JSON gives a discarded value instead of
// a throw.
nlohmann::json config_json(const std::optional<pakt::RoleConfig>& config) {
  if (!config) return nullptr;
  return nlohmann::json::parse(role_config_to_json(*config), nullptr, false);
}

// The persona a run takes is the ROLE.md body; a text without front matter is taken whole.
void set_persona(ActiveRole& entry, const std::string& role_md) {
  auto def = pakt::role::parse_role_md(role_md);
  entry.role_prompt = def ? std::string(common::text::trim(def->body)) : role_md;
  entry.role_md = role_md;
}

// Sets the JSON and the typed form from the same value; changing one alone would let them
// disagree.
void set_config(ActiveRole& entry, const std::optional<pakt::RoleConfig>& config) {
  entry.config = config_json(config);
  entry.role_config = config;
}

// The map of a role tool that was given none: nothing else reads it.
class OwnActiveRoles final : public ActiveRoles {
 public:
  void put(ActiveRole role) override {
    std::unique_lock lock(mutex_);
    // The id is copied first because role, with its id, is moved from in the next call.
    const std::string id = role.id;
    roles_.insert_or_assign(id, std::move(role));
  }

  // Returns copies, so a caller can go through them without the lock and its edits don't reach the
  // map.
  std::vector<ActiveRole> entries() const override {
    std::shared_lock lock(mutex_);
    std::vector<ActiveRole> out;
    for (const auto& [id, role] : roles_) out.push_back(role);
    return out;
  }

  // The callback runs under the exclusive lock, so it must not call back into this map, and it
  // must leave the id alone, since the map key would not follow.
  bool update(const std::string& id, const std::function<void(ActiveRole&)>& change) override {
    std::unique_lock lock(mutex_);
    const auto found = roles_.find(id);
    if (found == roles_.end()) return false;
    change(found->second);
    return true;
  }

  void remove(const std::string& id) override {
    std::unique_lock lock(mutex_);
    roles_.erase(id);
  }

  // With entries a, b and c and a pick that accepts b and c, first_only takes out b and leaves a
  // and c.
  std::vector<ActiveRole> remove_if(const std::function<bool(const ActiveRole&)>& pick, bool first_only) override {
    std::unique_lock lock(mutex_);
    std::vector<ActiveRole> removed;
    for (auto it = roles_.begin(); it != roles_.end();) {
      if (!pick(it->second)) {
        ++it;
        continue;
      }
      removed.push_back(std::move(it->second));
      it = roles_.erase(it);
      if (first_only) break;
    }
    return removed;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, ActiveRole> roles_;
};

}  // namespace

std::shared_ptr<ActiveRoles> make_own_active_roles() { return std::make_shared<OwnActiveRoles>(); }

void put_active(ActiveRoles& roles, const std::string& id, const std::string& name, const std::string& role_md,
                const std::optional<pakt::RoleConfig>& config) {
  ActiveRole entry;
  entry.id = id;
  entry.name = name;
  set_persona(entry, role_md);
  set_config(entry, config);
  roles.put(std::move(entry));
}

std::vector<ActiveRole> active_entries(const ActiveRoles& roles) { return roles.entries(); }

// The outer optional says whether to touch the configuration, the inner one what it becomes: an
// empty outer keeps the old one, a set outer with an empty inner clears it.
bool refresh_active(ActiveRoles& roles, const std::string& id, const std::string& name, const std::string& role_md,
                    const std::optional<std::optional<pakt::RoleConfig>>& config) {
  return roles.update(id, [&](ActiveRole& entry) {
    entry.name = name;
    set_persona(entry, role_md);
    if (config) set_config(entry, *config);
  });
}

bool refresh_active_config(ActiveRoles& roles, const std::string& id, const std::optional<pakt::RoleConfig>& config) {
  return roles.update(id, [&](ActiveRole& entry) { set_config(entry, config); });
}

void remove_active(ActiveRoles& roles, const std::string& id) { roles.remove(id); }

}  // namespace vexo::tools::role_tool
