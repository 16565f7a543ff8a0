#pragma once
// The small texts the role actions share: a role configuration written back as role.json text, one line
// per binding trigger, and how long ago something happened.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pakt/role.hpp"

namespace vexo::tools::role_tool {

// The configuration as compact role.json text with its keys in fixed order ("workflows", "skills",
// "pricing", "defaults"; each binding "trigger", "description", "inputs", "activities", "budget", "emit"),
// readable again by pakt::role::parse_role_config.
std::string role_config_to_json(const pakt::RoleConfig& config);

// The activities as a compact JSON array, keys in the order id, intent, skills, mcps, cmds, model, steps,
// token_budget, on_error.
std::string activities_to_json(const std::vector<pakt::RoleActivity>& activities);

// The trigger as the role texts show it: "schedule(0 0 7 * * * *)", "heartbeat(15m)",
// "heartbeat(15m, 08:00-18:00)", "event(a, b)" or "manual".
std::string trigger_text(const pakt::RoleTrigger& trigger);

// One "name [trigger]" text per binding, in map order; sets runs_in_background when a binding has a
// heartbeat or event trigger (those start with the role's worker, not with the cron scheduler).
std::vector<std::string> describe_trigger(const pakt::RoleConfig& config, bool& runs_in_background);

// "-" without a time, else "59s ago", "1m ago", "1h ago", "1d ago" (a time in the future gives "-5s ago").
std::string format_age(std::int64_t now, std::optional<std::int64_t> then);

}  // namespace vexo::tools::role_tool
