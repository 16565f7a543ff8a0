#pragma once
// The state the integrations and MCP endpoint routes see: a migrated database, a tool registry and a real
// MCP bridge on a fixed credential key.
#include <memory>

#include "mcp/bridge.hpp"
#include "server/app_state.hpp"
#include "support/migrated_db.hpp"

namespace vexo::test {

struct IntegrationsState {
  MigratedDb db;
  std::shared_ptr<tools::ToolRegistry> registry = std::make_shared<tools::ToolRegistry>(tools::ToolPolicy::defaults());
  std::shared_ptr<const mcp::crypto::Key> key = std::make_shared<const mcp::crypto::Key>(mcp::crypto::derive_key("k"));
  std::shared_ptr<server::AppState> state;

  IntegrationsState() {
    config::Config config;
    config.port = 27895;
    state = std::make_shared<server::AppState>(config, db.pool());
    state->tools = registry;
    state->mcp_bridge = std::make_shared<mcp::McpBridge>(std::make_shared<mcp::McpClient>(key), registry);
    registry->set_bridge(state->mcp_bridge);
  }

  std::vector<std::string> tool_names() const {
    auto names = registry->tool_names();
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace vexo::test
