#pragma once
// The role workers of the running server: the manager built over the workflow manager and the event
// subscriptions, the reader that turns a stored role configuration into the bindings a worker runs, and the
// start-up pass that starts a worker for every enabled role.
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "agent/orchestration/role_worker.hpp"
#include "db/pool.hpp"
#include "workflow/events.hpp"
#include "workflow/manager.hpp"

namespace vexo::server {

// Reads a role's stored configuration (role.json text) into its bindings by name; a blank text is a role
// without bindings (roles installed by code store an empty one).
std::expected<std::map<std::string, agent::orchestration::RoleBinding>, std::string> read_role_bindings(
    std::string_view frontmatter);

// The manager with the server's services, the reader above and desktop notifications.
std::shared_ptr<agent::orchestration::RoleWorkerManager> make_role_workers(
    db::DbPool db, std::shared_ptr<workflow::WorkflowManager> workflows,
    std::shared_ptr<workflow::EventSubscriptions> subscriptions);

// Starts (or restarts) a worker for every enabled stored role, the first 1000 of them, and returns how many
// were started; a failure to list the roles starts none.
std::size_t start_enabled_role_workers(const db::DbPool& db, agent::orchestration::RoleWorkerManager& workers);

}  // namespace vexo::server
