#pragma once
// McpBridge: the process's record of connected integrations. Connecting lists a server's tools through the
// client and registers one proxy tool per remote tool in the tool registry; disconnecting and a sync that
// finds an integration disabled or gone unregister them. The agent's "mcp" tool and the proxy tools call
// remote tools through it. Its map lock is only ever held briefly, never across a network exchange.
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "mcp/client.hpp"
#include "mcp/error.hpp"
#include "tools/mcp/mcp_tool.hpp"
#include "tools/registry.hpp"

namespace vexo::mcp {

namespace bridge {
inline constexpr std::string_view kLogTarget = "vexo_mcp::bridge";
// The registered name of a remote tool (tools::mcp_tool_name).
std::string tool_name(std::string_view server, std::string_view tool);
}  // namespace bridge

// One configured integration as handed to McpBridge::sync.
struct IntegrationSyncSpec {
  std::string id;
  std::string name;         // display name, for the log
  std::string server_name;  // the server slug
  std::string auth_type;
  std::optional<std::string> server_url;
  std::optional<std::string> connection_status;  // an "oauth" integration without one is not connected
  bool enabled = false;
  std::optional<std::string> token;  // the decrypted access token of an "oauth" integration
};

class McpBridge final : public tools::McpGateway {
 public:
  // The registrar is held weakly: the registry in turn holds the bridge through its proxy tools.
  McpBridge(std::shared_ptr<McpClient> client, std::weak_ptr<tools::ToolRegistrar> registrar);

  McpClient& client() const { return *client_; }

  // Disconnects the id, lists the server's tools and registers them; the listed tools or the client's error
  // (the integration then stays disconnected).
  std::expected<std::vector<McpToolDef>, McpError> connect_integration(const std::string& id,
                                                                       const std::string& server_name,
                                                                       const std::string& server_url,
                                                                       const std::optional<std::string>& token,
                                                                       std::stop_token stop = {});
  // Unregisters the integration's proxy tools and forgets its session; nothing for an id not connected.
  void disconnect_integration(const std::string& id);
  // Disconnects every connected integration that is not among the enabled specs, then connects every
  // enabled one with a server URL (an "oauth" one only when it has a connection status) in list order. The
  // error of the last failed connection, or success.
  std::expected<void, McpError> sync(const std::vector<IntegrationSyncSpec>& specs, std::stop_token stop = {});

  std::vector<tools::ConnectedMcpServer> connected_servers() const override;
  // The same snapshot under its other name (server name and tool names of each connected integration).
  std::vector<tools::ConnectedMcpServer> list_connected() const { return connected_servers(); }

  std::expected<tools::McpCallOutput, std::string> call_tool(std::string_view integration_id,
                                                             std::string_view tool_name, nlohmann::json arguments,
                                                             std::stop_token stop) override;

 private:
  struct Connected {
    std::string server_name;
    std::vector<std::string> registered_names;  // "mcp__..." names, in listing order
    std::vector<std::string> tool_names;        // the server's own names, same order
  };
  // Removes the entry (map lock held by the caller) and unregisters its tools; false when there was none.
  bool disconnect_locked(const std::string& id);

  std::shared_ptr<McpClient> client_;
  std::weak_ptr<tools::ToolRegistrar> registrar_;
  mutable std::shared_mutex mutex_;
  std::map<std::string, Connected> connected_;
};

}  // namespace vexo::mcp
