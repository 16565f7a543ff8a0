/*
 * Keeps roles in a table by id behind a reader-writer lock, converting between stored entries and
 * the ActiveRole form the tool works with. Lookups share the lock and return copies, so a result
 * stays valid after later changes. Changes hold the lock exclusively, callbacks included, so a
 * callback must not call back into the same object.
 */
#include <mutex>

#include "agent/runner.hpp"

namespace vexo::agent {
namespace {

using tools::role_tool::ActiveRole;

ActiveRole as_active(const RoleEntry& entry) {
  return ActiveRole{entry.id, entry.name, entry.role_prompt, entry.role_md, entry.config, entry.role_config};
}

// Writes the tool's fields over the entry; the channel is not the tool's to change.
void assign(RoleEntry& entry, ActiveRole role) {
  entry.id = std::move(role.id);
  entry.name = std::move(role.name);
  entry.role_prompt = std::move(role.role_prompt);
  entry.role_md = std::move(role.role_md);
  entry.config = std::move(role.config);
  entry.role_config = std::move(role.role_config);
}

}  // namespace

std::optional<RoleEntry> SharedRoles::find(const std::string& id) const {
  std::shared_lock lock(mutex);
  const auto it = roles.find(id);
  if (it == roles.end()) return std::nullopt;
  return it->second;
}

void SharedRoles::put(ActiveRole role) {
  RoleEntry entry;
  // Copied first because assign moves the id out of role.
  const std::string id = role.id;
  assign(entry, std::move(role));
  std::unique_lock lock(mutex);
  // An entry already under this id is replaced whole, channel included; update instead writes into
  // the existing entry and so keeps its channel.
  roles.insert_or_assign(id, std::move(entry));
}

std::vector<ActiveRole> SharedRoles::entries() const {
  std::shared_lock lock(mutex);
  std::vector<ActiveRole> out;
  for (const auto& [id, entry] : roles) out.push_back(as_active(entry));
  return out;
}

bool SharedRoles::update(const std::string& id, const std::function<void(ActiveRole&)>& change) {
  std::unique_lock lock(mutex);
  const auto found = roles.find(id);
  if (found == roles.end()) return false;
  ActiveRole role = as_active(found->second);
  change(role);
  // The entry stays under the key it was found by, so change must leave the role's id alone.
  assign(found->second, std::move(role));
  return true;
}

void SharedRoles::remove(const std::string& id) {
  std::unique_lock lock(mutex);
  roles.erase(id);
}

std::vector<ActiveRole> SharedRoles::remove_if(const std::function<bool(const ActiveRole&)>& pick, bool first_only) {
  std::unique_lock lock(mutex);
  std::vector<ActiveRole> removed;
  for (auto it = roles.begin(); it != roles.end();) {
    ActiveRole role = as_active(it->second);
    if (!pick(role)) {
      ++it;
      continue;
    }
    removed.push_back(std::move(role));
    // erase returns the following element, so the loop neither skips an entry nor uses a dead
    // iterator.
    it = roles.erase(it);
    if (first_only) break;
  }
  return removed;
}

}  // namespace vexo::agent
