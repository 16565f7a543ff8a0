#pragma once
// Schedule triggers of role automations and workflows as cron_jobs rows. Failures are logged, never
// returned: a binding that could not be registered simply has no job until the next registration.
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "db/queries/roles.hpp"

namespace vexo::workflow::triggers {

// Upserts the job "role-<role>-<binding>" of every binding whose trigger type is exactly "schedule".
void register_role_trigger(std::string_view role_id, const std::vector<db::queries::RoleWorkflowRow>& bindings,
                           const db::DbPool& pool);
// Deletes the job of one binding.
void unregister_role_trigger(std::string_view role_id, std::string_view binding_name, const db::DbPool& pool);
// Deletes every job whose name begins exactly with "role-<role>-".
void unregister_role_triggers(std::string_view role_id, const db::DbPool& pool);
// Deletes the job "workflow-<workflow>".
void unregister_workflow_trigger(std::string_view workflow_id, const db::DbPool& pool);

}  // namespace vexo::workflow::triggers
