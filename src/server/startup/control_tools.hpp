#pragma once
// Start-up's registration of the agent's control tools that need the server's shared services.
#include <memory>

#include "db/pool.hpp"
#include "tools/registry.hpp"

namespace vexo::server {

struct AppState;

// Registers "event" over the pool; its agent tasks ask the advisors' deliberation that the state holds when the
// task runs (none yet: they fail as not available).
void register_event_tool(tools::ToolRegistry& registry, const db::DbPool& pool, std::weak_ptr<const AppState> state);

// Registers "message" over the pool, this platform's script runner and facilities.
void register_message_tool(tools::ToolRegistry& registry, const db::DbPool& pool);

// Registers "loop" over a plugin that forwards to the comms manager's active plugin at each call (none: not
// connected), so the tool follows the cloud connection made after start-up.
void register_loop_tool(tools::ToolRegistry& registry, std::weak_ptr<const AppState> state);

}  // namespace vexo::server
