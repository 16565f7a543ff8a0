#pragma once
// The thirteen built-in steering generators. Each looks at the turn's context and either stays silent or
// returns one End message; the pipeline wraps it. Only datetime_refresh reads anything beyond the context
// (the time, through the function it is given).
#include <cstdint>
#include <functional>
#include <memory>

#include "agent/orchestration/steering.hpp"

namespace vexo::agent::orchestration::steering {

// Unix seconds now; datetime_refresh formats it in the local time zone.
using UnixNow = std::function<std::int64_t()>;

// identity_guard, channel_adapter, tool_nudge, datetime_refresh, memory_nudge, task_parameter_nudge,
// objective_task_nudge, pending_task_action, task_progress, active_objective_reminder, progress_nudge,
// loop_detector, quorl_quota_warning - in this order. Null now: the system clock.
GeneratorList builtin_generators(UnixNow now = nullptr);

// The local time as "March 5, 2025 3:07 PM +01:00" (English month, 12-hour clock, offset from UTC).
std::string format_local_time(std::int64_t unix_seconds);

}  // namespace vexo::agent::orchestration::steering
