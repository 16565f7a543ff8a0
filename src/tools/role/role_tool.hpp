#pragma once
// The agent tool "role": lists, shows, creates, updates, deletes, activates, deactivates, installs and
// repairs agent roles (a persona in ROLE.md and automations in role.json) and reports the run statistics of
// a role's automations. User roles live in <data>/user/roles/<name>, store-installed ones below
// <data>/vexo/roles; the roles table, role_workflows and cron_jobs hold what the scheduler and workers read.
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "pakt/role.hpp"
#include "tools/role/active_roles.hpp"
#include "tools/role/worker_link.hpp"
#include "tools/tool.hpp"

namespace vexo::tools::role_tool {

// Installs a role from its ROLE- code; its answer is the install action's, unchanged.
using RoleInstaller = std::function<ToolResult(const nlohmann::json& input)>;

struct RoleToolParts {
  db::DbPool db;
  std::shared_ptr<ActiveRoles> active_roles;  // the runner's map; none: a new empty one of its own
  std::filesystem::path data_dir;             // the roles directories lie below it
  std::shared_ptr<RoleWorkerLink> workers;    // none: a link that is never connected
  RoleInstaller install;                      // none: install answers that it is not available
};

// The data directory, or "." when it cannot be resolved.
std::filesystem::path default_data_dir();

class RoleTool final : public Tool {
 public:
  explicit RoleTool(RoleToolParts parts);

  std::string_view name() const override { return "role"; }
  std::string description() const override;
  nlohmann::json schema() const override;
  bool requires_approval() const override { return false; }
  bool requires_approval_for(const nlohmann::json&) const override { return false; }
  ToolResult execute(const ToolContext& context, nlohmann::json input, std::stop_token stop) const override;

  // The role of that name: user roles (name compared ignoring ASCII case), then installed roles, then the 500
  // newest roles rows (full lower-case name, or the exact id).
  std::optional<pakt::LoadedRole> find_role(std::string_view name) const;

  const std::filesystem::path& installed_dir() const { return installed_dir_; }
  const std::filesystem::path& user_dir() const { return user_dir_; }

 private:
  ToolResult list() const;
  ToolResult info(const nlohmann::json& input) const;
  ToolResult stats(const nlohmann::json& input) const;
  ToolResult create(const nlohmann::json& input) const;
  ToolResult update(const nlohmann::json& input) const;
  ToolResult remove(const nlohmann::json& input) const;
  ToolResult activate(const nlohmann::json& input) const;
  ToolResult deactivate(const nlohmann::json& input) const;
  ToolResult repair(const nlohmann::json& input) const;
  ToolResult install(const nlohmann::json& input) const;

  // <user roles>/<name> when the name is a safe single path component.
  std::optional<std::filesystem::path> user_role_dir(std::string_view name) const;

  std::filesystem::path installed_dir_;
  std::filesystem::path user_dir_;
  db::DbPool db_;
  std::shared_ptr<ActiveRoles> active_roles_;
  std::shared_ptr<RoleWorkerLink> workers_;
  RoleInstaller install_;
};

}  // namespace vexo::tools::role_tool
