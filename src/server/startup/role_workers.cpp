/*
 * Connects stored roles to the worker manager: it builds the manager with its services, supplies
 * the function that turns role frontmatter into workflow bindings, and asks for a worker restart
 * for each enabled role. The manager must exist before start_enabled_role_workers is called, as
 * that function only borrows it.
 */
#include "server/startup/role_workers.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "db/queries/roles.hpp"
#include "notify/notify.hpp"
#include "pakt/role.hpp"

namespace vexo::server {

namespace {

constexpr std::string_view kRoleWorkersTarget = "vexo_server::role_workers";
// Upper bound on the roles read by the single listing call at start-up.
constexpr std::int64_t kRoleWorkersListLimit = 1000;

}  // namespace

std::expected<std::map<std::string, agent::orchestration::RoleBinding>, std::string> read_role_bindings(
    std::string_view frontmatter) {
  std::map<std::string, agent::orchestration::RoleBinding> bindings;
  // Blank frontmatter means a role without bindings, which is a valid empty result and not a parse
  // error.
  if (common::text::trim(frontmatter).empty()) return bindings;
  auto config = pakt::role::parse_role_config(frontmatter);
  // A parse failure yields only its message; no partial set of bindings is returned.
  if (!config) return std::unexpected(config.error().message());
  for (const auto& [name, binding] : config->workflows) {
    // The map is keyed by workflow name, and the same name goes into the inline workflow. That
    // workflow is built even when the binding has no activities; has_activities records the
    // difference.
    bindings.emplace(name, agent::orchestration::RoleBinding{.has_activities = !binding.activities.empty(),
                                                             .emit = binding.emit,
                                                             .inline_workflow = binding.to_inline_workflow(name)});
  }
  return bindings;
}

std::shared_ptr<agent::orchestration::RoleWorkerManager> make_role_workers(
    db::DbPool db, std::shared_ptr<workflow::WorkflowManager> workflows,
    std::shared_ptr<workflow::EventSubscriptions> subscriptions) {
  // The manager takes over the pool handle and both shared pointers, and receives
  // read_role_bindings as a callback, so parsing happens when it calls back and not here.
  return std::make_shared<agent::orchestration::RoleWorkerManager>(agent::orchestration::RoleWorkerServices{
      .db = std::move(db),
      .workflows = std::move(workflows),
      .subscriptions = std::move(subscriptions),
      .read_config = read_role_bindings,
      .notify = [](std::string_view title, std::string_view body) { notify::send(title, body); }});
}

std::size_t start_enabled_role_workers(const db::DbPool& db, agent::orchestration::RoleWorkerManager& workers) {
  auto roles = db::queries::list_roles(db, kRoleWorkersListLimit, 0);
  if (!roles) {
    VLOG_WARN(kRoleWorkersTarget, "failed to list roles for role workers", {{"error", roles.error().message()}});
    return 0;
  }
  std::size_t started = 0;
  for (const auto& role : *roles) {
    if (role.is_enabled == 0) continue;
    // The count grows with each request made, not with confirmed starts: three roles with one
    // disabled give 2.
    workers.restart_role(role.id, role.name);
    ++started;
  }
  VLOG_INFO(kRoleWorkersTarget, "started role workers for enabled roles",
            {{"count", static_cast<std::uint64_t>(started)}});
  return started;
}

}  // namespace vexo::server
