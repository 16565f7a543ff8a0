/*
 * Keeps the cron_jobs rows of schedule triggers in step with role bindings and workflows. The job
 * name is the one link between registering and unregistering: nothing else is remembered, so both
 * sides must build the name in the same way. Database errors end in a warning in the log, and the
 * caller carries on.
 */
#include "workflow/triggers.hpp"

#include <string>

#include "common/log.hpp"
#include "db/queries/cron_jobs.hpp"
#include "db/queries/entity_config.hpp"

namespace vexo::workflow::triggers {
namespace {

constexpr const char* kTriggersTarget = "vexo_workflow::triggers";

}  // namespace

void register_role_trigger(std::string_view role_id, const std::vector<db::queries::RoleWorkflowRow>& bindings,
                           const db::DbPool& pool) {
  const std::string role(role_id);
  for (const auto& binding : bindings) {
    if (binding.trigger_type != "schedule") continue;
    // For role "ops" and binding "daily" the job is named "role-ops-daily" and its command is
    // "role:ops:daily". unregister_role_trigger rebuilds this name, so a change to the format here
    // must be made there and in the prefix used by unregister_role_triggers.
    const std::string name = "role-" + role + "-" + binding.binding_name;
    const std::string command = "role:" + role + ":" + binding.binding_name;
    auto done = db::queries::upsert_cron_job(pool, name, binding.trigger_config, command, "role_workflow", std::nullopt,
                                             std::nullopt, std::nullopt, true);
    if (done) {
      VLOG_INFO(kTriggersTarget, "registered role schedule trigger",
                {{"role", role}, {"binding", binding.binding_name}, {"cron", binding.trigger_config}});
    } else {
      // A failed upsert is logged and the loop goes on, so one bad binding does not hold back the
      // rest.
      VLOG_WARN(kTriggersTarget, "failed to register role schedule trigger",
                {{"role", role}, {"binding", binding.binding_name}, {"error", done.error().message()}});
    }
  }
}

void unregister_role_trigger(std::string_view role_id, std::string_view binding_name, const db::DbPool& pool) {
  const std::string name = "role-" + std::string(role_id) + "-" + std::string(binding_name);
  // A count of zero means that no such job existed. That is not a failure, and neither log line is
  // written.
  auto deleted = db::queries::delete_cron_job(pool, name);
  if (!deleted) {
    VLOG_WARN(kTriggersTarget, "failed to unregister single role trigger",
              {{"role", role_id}, {"binding", binding_name}, {"error", deleted.error().message()}});
  } else if (*deleted > 0) {
    VLOG_INFO(kTriggersTarget, "unregistered single role trigger", {{"role", role_id}, {"binding", binding_name}});
  }
}

void unregister_role_triggers(std::string_view role_id, const db::DbPool& pool) {
  // The closing dash belongs to the prefix: without it, role "ops" would also match
  // "role-ops2-daily".
  auto deleted = db::queries::delete_cron_jobs_like(pool, "role-" + std::string(role_id) + "-");
  if (!deleted) {
    VLOG_WARN(kTriggersTarget, "failed to unregister role triggers",
              {{"role", role_id}, {"error", deleted.error().message()}});
  } else if (*deleted > 0) {
    VLOG_INFO(kTriggersTarget, "unregistered role triggers", {{"role", role_id}, {"deleted", *deleted}});
  }
}

void unregister_workflow_trigger(std::string_view workflow_id, const db::DbPool& pool) {
  auto deleted = db::queries::delete_cron_job(pool, "workflow-" + std::string(workflow_id));
  if (!deleted) {
    VLOG_WARN(kTriggersTarget, "failed to unregister triggers",
              {{"workflow", workflow_id}, {"error", deleted.error().message()}});
  } else if (*deleted > 0) {
    VLOG_INFO(kTriggersTarget, "unregistered schedule trigger", {{"workflow", workflow_id}});
  }
}

}  // namespace vexo::workflow::triggers
