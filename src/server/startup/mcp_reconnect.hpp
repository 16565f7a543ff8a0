#pragma once
// The start-up task that reconnects every enabled integration with a server URL, one after another, and
// records each outcome in its row, so remote tools come back without the user doing anything.
#include <memory>

#include "db/pool.hpp"

namespace vexo::mcp {
class McpBridge;
}

namespace vexo::server {

// The body of the task (runs once; start-up does not wait for it).
void reconnect_mcp_integrations(const db::DbPool& pool, std::shared_ptr<mcp::McpBridge> bridge);

}  // namespace vexo::server
