// The role tool's "activate", "deactivate" and "delete" actions.
#include "common/log.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "db/queries/entity_config.hpp"
#include "db/queries/roles.hpp"
#include "tools/role/active_roles.hpp"
#include "tools/role/automations.hpp"
#include "tools/role/role_files.hpp"
#include "tools/role/role_input.hpp"
#include "tools/role/role_texts.hpp"
#include "tools/role/role_tool.hpp"

namespace vexo::tools::role_tool {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

}  // namespace

// Settles the role's id against the database first, because the active entry and the cron job
// names are both built on it, and only then publishes the role and registers its triggers.
ToolResult RoleTool::activate(const Json& input) const {
  const std::string name = text_field(input, "name");
  if (name.empty()) return ToolResult::error("'name' is required to activate a role");
  const auto role = find_role(name);
  if (!role) {
    return ToolResult::error("Role '" + name + "' not found. Use role(action: \"list\") to see available roles.");
  }
  // Used for the row only; the active entry gets the parsed configuration itself.
  const std::string config_text = role->config ? role_config_to_json(*role->config) : "{}";
  std::string id;
  // The row is found the way find_role finds one, so a role is never given a second row.
  if (auto rows = db::queries::list_roles(db_, 500, 0); rows) {
    const std::string lower = common::text::to_lower(name);
    const db::queries::RoleRow* row = nullptr;
    for (const auto& candidate : *rows) {
      // Matches the name in any case or the exact id; the first match is taken.
      if (common::text::to_lower(candidate.name) == lower || candidate.id == name) {
        row = &candidate;
        break;
      }
    }
    if (row != nullptr) {
      id = row->id;
      // The guard limits the toggle to disabled rows, so activating a role again leaves an enabled
      // row alone.
      if (row->is_enabled == 0) (void)db::queries::toggle_role(db_, id);
      // Code-installed roles store no configuration; the scheduler reads the row, so it gets the role's.
      if (row->frontmatter.empty() && role->config) {
        (void)db::queries::update_role(db_, row->name, row->description, row->role_md, config_text, row->pricing_model,
                                       row->pricing_cost, id);
      }
    } else {
      // No row yet, as for a role known only from its definition: one is made from that definition
      // under a fresh id.
      id = common::random::uuid_v4();
      auto created = db::queries::create_role(db_, id, std::nullopt, role->def.name, role->def.description,
                                              role->def.body, config_text, std::nullopt, std::nullopt);
      // Not fatal: the role still goes active below under the new id.
      if (!created) {
        VLOG_WARN(kLogTarget, "failed to create DB entry for role",
                  {{"name", role->def.name}, {"error", created.error().message()}});
      } else if (const auto dir = user_role_dir(role->def.name); dir && path_exists(*dir)) {
        (void)db::queries::set_role_pakt_path(db_, common::text::to_utf8_lossy(dir->string()), id);
      }
    }
  } else {
    // The list could not be read, so whether a row exists is unknown and none is created; the
    // definition's own id is used if it has one.
    id = role->def.id.empty() ? common::random::uuid_v4() : role->def.id;
  }
  put_active(*active_roles_, id, role->def.name, role->def.body, role->config);
  std::string answer = "Activated role: " + role->def.name + " (id: " + id + ")";
  if (role->config) {
    const auto workflows = role->config->workflows.size();
    const auto skills = role->config->skills.size();
    // Two zero counts leave the line out; the triggers are registered either way.
    if (workflows != 0 || skills != 0) {
      answer += "\nDependencies: " + std::to_string(workflows) + " workflows, " + std::to_string(skills) + " skills";
    }
    register_triggers(db_, id, role->config->workflows);
  }
  return ToolResult::ok(answer);
}

// Works on the active list alone: it changes no row, binding or cron job. Without a name it clears
// the whole list, and an already empty list is a success, whereas a named role that is not active
// is an error.
ToolResult RoleTool::deactivate(const Json& input) const {
  const std::string name = text_field(input, "name");
  if (name.empty()) {
    const auto removed = active_roles_->remove_if([](const ActiveRole&) { return true; }, false);
    if (removed.empty()) return ToolResult::ok("No roles are active.");
    std::vector<std::string> names;
    for (const auto& entry : removed) names.push_back(entry.name);
    return ToolResult::ok("Deactivated all roles: " + joined(names, ", "));
  }
  const std::string lower = common::text::to_lower(name);
  const auto removed = active_roles_->remove_if(
      [&](const ActiveRole& entry) { return entry.id == lower || common::text::to_lower(entry.name) == lower; }, true);
  if (!removed.empty()) return ToolResult::ok("Deactivated role: " + removed.front().name);
  // Nothing matched: the answer names the roles that are active, so that the caller can pick one.
  std::vector<std::string> names;
  for (const auto& entry : active_roles_->entries()) names.push_back(entry.name);
  return ToolResult::error("Role '" + name + "' is not active. Active roles: " + joined(names, ", "));
}

// Takes down what runs before what is stored: active entry, worker, cron jobs and bindings, then
// the row, and the directory last. The steps work from the row's id and name, not from the name as
// typed.
ToolResult RoleTool::remove(const Json& input) const {
  const std::string name = text_field(input, "name");
  if (name.empty()) return ToolResult::error("'name' is required to delete a role");
  auto rows = db::queries::list_roles(db_, 500, 0);
  if (!rows) return ToolResult::error("Failed to query roles: " + rows.error().message());
  const std::string lower = common::text::to_lower(name);
  // Points into rows, which must stay unchanged until the last message is built.
  const db::queries::RoleRow* row = nullptr;
  for (const auto& candidate : *rows) {
    if (common::text::to_lower(candidate.name) == lower) {
      row = &candidate;
      break;
    }
  }
  if (row == nullptr) return ToolResult::error("Role '" + name + "' not found.");
  remove_active(*active_roles_, row->id);
  // A deleted role's worker would go on firing its heartbeats and events.
  workers_->stop(row->id);
  (void)db::queries::delete_cron_jobs_like(db_, "role-" + row->id + "-");
  (void)db::queries::delete_role_workflows(db_, row->id);
  // Returning here keeps the directory, so a role whose row remains still has its files; its
  // active entry and worker are already gone.
  if (auto deleted = db::queries::delete_role(db_, row->id); !deleted) {
    return ToolResult::error("Failed to delete role from DB: " + deleted.error().message());
  }
  if (const auto dir = user_role_dir(row->name); dir && path_exists(*dir)) {
    std::error_code ec;
    fs::remove_all(*dir, ec);
    // Still a success, since the row is gone by now; the message gives the path so that the
    // leftover can be removed by hand.
    if (ec) {
      return ToolResult::ok("Deleted role '" + row->name + "' from DB and registry, but failed to remove directory " +
                            common::text::to_utf8_lossy(dir->string()) + ": " + ec.message());
    }
  }
  return ToolResult::ok("Deleted role '" + row->name + "' (id: " + row->id +
                        "). Removed from DB, registry, and filesystem.");
}

}  // namespace vexo::tools::role_tool
