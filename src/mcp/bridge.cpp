/*
 * Keeps one entry per connected integration and keeps the tool registry in step with it.
 * Connecting asks the client for the server's tools, registers a proxy for each and records the
 * names; disconnecting uses the recorded names to undo that. sync applies a whole configuration by
 * first dropping what is no longer wanted, then connecting the rest one after another. Changes
 * take the mutex exclusively and snapshots share it, while network exchanges run outside it. Tool
 * calls bypass the map and go straight to the client, which looks up its own session by the same
 * id.
 */
#include "mcp/bridge.hpp"

#include <mutex>

#include "common/log.hpp"
#include "tools/mcp/mcp_names.hpp"

namespace vexo::mcp {

std::string bridge::tool_name(std::string_view server, std::string_view tool) {
  return tools::mcp_tool_name(server, tool);
}

McpBridge::McpBridge(std::shared_ptr<McpClient> client, std::weak_ptr<tools::ToolRegistrar> registrar)
    : client_(std::move(client)), registrar_(std::move(registrar)) {}

// The mutex is not recursive, so code that already holds it calls this instead of
// disconnect_integration, which would block on it.
bool McpBridge::disconnect_locked(const std::string& id) {
  const auto found = connected_.find(id);
  if (found == connected_.end()) return false;
  // Moved out before the erase, which would otherwise destroy the names still needed for
  // unregistering and for the logged count.
  const Connected entry = std::move(found->second);
  connected_.erase(found);
  // Takes the client's mutex while this one is held. The client never calls back into the bridge,
  // so the two locks are not taken in the opposite order.
  client_->remove_connection(id);
  if (auto registrar = registrar_.lock()) {
    for (const auto& name : entry.registered_names) registrar->unregister_tool(name);
  }
  VLOG_INFO(bridge::kLogTarget, "disconnected MCP integration",
            {{"id", id}, {"tools", static_cast<std::uint64_t>(entry.registered_names.size())}});
  return true;
}

void McpBridge::disconnect_integration(const std::string& id) {
  std::unique_lock lock(mutex_);
  disconnect_locked(id);
}

std::expected<std::vector<McpToolDef>, McpError> McpBridge::connect_integration(const std::string& id,
                                                                                const std::string& server_name,
                                                                                const std::string& server_url,
                                                                                const std::optional<std::string>& token,
                                                                                std::stop_token stop) {
  // Takes and releases the lock itself, so list_tools below runs without it.
  disconnect_integration(id);
  auto tools = client_->list_tools(id, server_url, token, std::move(stop));
  if (!tools) return std::unexpected(tools.error());
  Connected entry{server_name, {}, {}};
  std::unique_lock lock(mutex_);
  // A connection of the same id that finished meanwhile is replaced, tools and all.
  disconnect_locked(id);
  const auto registrar = registrar_.lock();
  for (const auto& tool : *tools) {
    std::string registered = bridge::tool_name(server_name, tool.name);
    // Without a live registrar the names are still recorded, so connected_servers reports the
    // tools all the same.
    if (registrar) {
      (void)registrar->register_proxy_tool(registered, tool.name, tool.description, tool.input_schema, id);
    }
    entry.registered_names.push_back(std::move(registered));
    entry.tool_names.push_back(tool.name);
  }
  connected_.insert_or_assign(id, std::move(entry));
  VLOG_INFO(bridge::kLogTarget, "connected MCP integration",
            {{"server_type", server_name}, {"tools", static_cast<std::uint64_t>(tools->size())}});
  return tools;
}

std::expected<void, McpError> McpBridge::sync(const std::vector<IntegrationSyncSpec>& specs, std::stop_token stop) {
  {
    std::unique_lock lock(mutex_);
    // Ids are collected first because erasing inside the loop would invalidate its iterator.
    std::vector<std::string> gone;
    for (const auto& [id, entry] : connected_) {
      bool wanted = false;
      for (const auto& spec : specs) wanted = wanted || (spec.enabled && spec.id == id);
      if (!wanted) gone.push_back(id);
    }
    for (const auto& id : gone) disconnect_locked(id);
  }
  std::optional<McpError> last_error;
  for (const auto& spec : specs) {
    if (!spec.enabled || !spec.server_url || spec.server_url->empty()) continue;
    const bool oauth = spec.auth_type == "oauth";
    // Only the presence of a status counts here, not its text.
    if (oauth && !spec.connection_status) continue;
    auto connected =
        connect_integration(spec.id, spec.server_name, *spec.server_url, oauth ? spec.token : std::nullopt, stop);
    if (!connected) {
      VLOG_ERROR(bridge::kLogTarget, "failed to connect integration",
                 {{"name", spec.name}, {"id", spec.id}, {"error", connected.error().message()}});
      // The loop goes on after a failure: if the first and third of three specs fail, the second
      // stays connected and the third's error is returned.
      last_error = connected.error();
    }
  }
  if (last_error) return std::unexpected(*last_error);
  return {};
}

std::vector<tools::ConnectedMcpServer> McpBridge::connected_servers() const {
  std::shared_lock lock(mutex_);
  std::vector<tools::ConnectedMcpServer> servers;
  servers.reserve(connected_.size());
  for (const auto& [id, entry] : connected_) servers.push_back({id, entry.server_name, entry.tool_names});
  return servers;
}

std::expected<tools::McpCallOutput, std::string> McpBridge::call_tool(std::string_view integration_id,
                                                                      std::string_view tool_name,
                                                                      nlohmann::json arguments, std::stop_token stop) {
  auto answer =
      client_->call_tool(std::string(integration_id), std::string(tool_name), std::move(arguments), std::move(stop));
  if (!answer) return std::unexpected(answer.error().message());
  return std::move(*answer);
}

}  // namespace vexo::mcp
