#pragma once
// Registering a role as an agent in the bot's loop at the cloud, after the role was installed or activated.
#include <expected>
#include <string_view>

#include "common/error.hpp"
#include "server/app_state.hpp"

namespace vexo::server::codes {

// Registers the agent in the first loop the cloud lists for the bot. Failures: the cloud client's own text,
// "list loops: ...", "bot not in any loop", "register agent: ...". Success is logged at INFO.
std::expected<void, common::AppError> register_agent_in_loops(const AppState& state, std::string_view name,
                                                              std::string_view slug);

// Withdraws the agent from the first loop the cloud lists for the bot (DELETE .../agents/<slug>, loop id and
// slug each one encoded path segment). Failures: the cloud client's own text, "list loops: ...", "bot not in
// any loop", "deregister agent: ...". Success is logged at INFO.
std::expected<void, common::AppError> deregister_agent_from_loops(const AppState& state, std::string_view slug);

}  // namespace vexo::server::codes
