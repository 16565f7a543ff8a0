#pragma once
// The agent tool "mcp": one generic entrance to the tools of every connected remote MCP server. The model
// names a server (loosely: "git" finds "github") and one of its tools; every other input member is passed
// on as the remote tool's arguments. The description lists what is connected at the moment it is asked.
#include <memory>
#include <string>
#include <vector>

#include "tools/mcp/proxy_tool.hpp"
#include "tools/tool.hpp"

namespace vexo::tools {

// One connected integration as the tool sees it.
struct ConnectedMcpServer {
  std::string integration_id;
  std::string server_name;              // the normalised server name
  std::vector<std::string> tool_names;  // the server's own tool names, in its order
};

// What the tool needs of the MCP bridge: a snapshot of the connected servers and the remote call.
class McpGateway : public McpCaller {
 public:
  // Every connected integration in the bridge's order; a short shared lock, never a network wait.
  virtual std::vector<ConnectedMcpServer> connected_servers() const = 0;
};

class McpTool final : public Tool {
 public:
  explicit McpTool(std::shared_ptr<McpGateway> gateway);

  std::string_view name() const override { return "mcp"; }
  std::string description() const override;
  nlohmann::json schema() const override;
  bool requires_approval() const override { return true; }
  ToolResult execute(const ToolContext& context, nlohmann::json input, std::stop_token stop) const override;

 private:
  std::shared_ptr<McpGateway> gateway_;
};

}  // namespace vexo::tools
