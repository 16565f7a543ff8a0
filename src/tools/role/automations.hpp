#pragma once
// A role's automations: the loose automation objects the model writes become workflow bindings (the
// trigger inferred from the fields present), and a role's bindings become role_workflows rows plus one cron
// job "role-<id>-<binding>" per schedule binding, which the scheduler runs as the binding's inline workflow.
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "pakt/role.hpp"

namespace vexo::tools::role_tool {

// {"workflows": {name: binding}} from an array of automation objects; never fails. A "schedule" text makes a
// schedule trigger (normalised to seven fields), else "interval" a heartbeat, else "sources" an event, else
// "trigger" names the type ("schedule" alone runs daily at 09:00); anything else is manual. Steps become
// activities "step-1", "step-2", ...; a later object of the same name replaces an earlier one.
nlohmann::json build_automation(const nlohmann::json& items);

// The cron job name and command of one binding of a role.
std::string role_job_name(std::string_view role_id, std::string_view binding);
std::string role_job_command(std::string_view role_id, std::string_view binding);

// Upserts one role_workflows row per binding, then (re-)registers the cron job of every stored schedule row of
// the role. Each failure is a WARN and the loop goes on; nothing is returned.
void register_triggers(const db::DbPool& pool, std::string_view role_id,
                       const std::map<std::string, pakt::WorkflowBinding>& workflows);

}  // namespace vexo::tools::role_tool
