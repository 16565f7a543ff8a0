/*
 * Routes one generic tool call to a tool on a connected MCP server. Names are shown to the model
 * with full stops and brought back to slug form on the way in, then matched against a snapshot of
 * the connected servers taken from the gateway. The chosen server's integration id, the tool name
 * and the remaining input members go to the gateway, whose answer becomes the tool result.
 */
#include "tools/mcp/mcp_tool.hpp"

#include <nlohmann/json.hpp>

#include "tools/mcp/mcp_names.hpp"

namespace vexo::tools {

namespace {

// A stored server name as the model reads it: underscores written as full stops.
std::string mcp_display_name(std::string name) {
  for (char& c : name) {
    if (c == '_') c = '.';
  }
  return name;
}

std::string mcp_join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

// A substring test, so one wanted name may match several servers; execute settles which of them is
// used. The wanted name must already be a slug.
bool mcp_server_matches(const ConnectedMcpServer& server, const std::string& wanted) {
  return server.server_name.find(wanted) != std::string::npos;
}

}  // namespace

McpTool::McpTool(std::shared_ptr<McpGateway> gateway) : gateway_(std::move(gateway)) {}

std::string McpTool::description() const {
  std::string text =
      "Call tools on connected MCP servers.\n\nResources (server name) and Actions (tool name) depend on which "
      "servers are connected.\n\n";
  const auto servers = gateway_->connected_servers();
  if (servers.empty()) {
    text += "No MCP servers currently connected. Add servers in Connectors settings.\n";
    return text;
  }
  text += "Connected servers:\n";
  for (const auto& server : servers) {
    text += "- " + mcp_display_name(server.server_name) + " \u2192 " + mcp_join(server.tool_names) + "\n";
  }
  text += "\nExamples:\n";
  const auto& first = servers.front();
  // The first server exists here because the empty case has returned above, but it may offer no
  // tools, and then no example is written.
  if (!first.tool_names.empty()) {
    text += "  mcp(server: \"" + mcp_display_name(first.server_name) + "\", resource: \"" + first.tool_names.front() +
            "\", action: \"list\")\n";
  }
  return text;
}

// Additional properties are allowed because the remote tool's own arguments travel beside "server"
// and "resource" at the top level.
nlohmann::json McpTool::schema() const {
  return nlohmann::json{
      {"type", "object"},
      {"properties",
       {{"server", {{"type", "string"}, {"description", "MCP server name (e.g., \"team.files\")"}}},
        {"resource",
         {{"type", "string"}, {"description", "Tool/resource name on the server (e.g., \"project\", \"todo\")"}}},
        {"action", {{"type", "string"}, {"description", "Action to perform (e.g., \"list\", \"create\", \"get\")"}}}}},
      {"required", {"server", "resource"}},
      {"additionalProperties", true}};
}

ToolResult McpTool::execute(const ToolContext&, nlohmann::json input, std::stop_token stop) const {
  // Returns a pointer into input, not a copy, so it is valid only until input is moved from. Null
  // covers a missing member, one that is not a string, and an input that is not an object.
  const auto text_member = [&input](const char* key) -> const std::string* {
    if (!input.is_object()) return nullptr;
    const auto found = input.find(key);
    return found != input.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
  };
  const std::string* server = text_member("server");
  if (server == nullptr) return ToolResult::error("server is required. Specify the MCP server name.");
  const std::string* resource = text_member("resource");
  if (resource == nullptr) return ToolResult::error("resource is required. Specify the tool name on the server.");
  // Undoes the display form: "team.files" becomes "team_files", as the stored name has it.
  const std::string wanted = server_slug(*server);

  // One snapshot answers both lookups, so a change between them cannot mismatch the two.
  const auto servers = gateway_->connected_servers();
  const ConnectedMcpServer* first_match = nullptr;
  const ConnectedMcpServer* with_tool = nullptr;
  // Takes the first matching server that has a tool of exactly this name. If "git" matches
  // "github" and "gitlab" and only the second has the tool, the second is used. The first match is
  // kept just for the error text.
  for (const auto& entry : servers) {
    if (!mcp_server_matches(entry, wanted)) continue;
    if (first_match == nullptr) first_match = &entry;
    for (const auto& tool : entry.tool_names) {
      if (tool == *resource) {
        with_tool = &entry;
        break;
      }
    }
    if (with_tool != nullptr) break;
  }
  if (first_match == nullptr) {
    std::vector<std::string> names;
    for (const auto& entry : servers) names.push_back(mcp_display_name(entry.server_name));
    return ToolResult::error("MCP server '" + *server + "' is not connected. Connected servers: " +
                             (names.empty() ? std::string("none") : mcp_join(names)));
  }
  if (with_tool == nullptr) {
    return ToolResult::error("Server '" + *server + "' is connected but tool '" + *resource +
                             "' not found. Available tools: " + mcp_join(first_match->tool_names));
  }
  const std::string integration_id = with_tool->integration_id;
  // Copied before the move below, because resource points into input.
  const std::string tool_name = *resource;
  // Input is known to be an object by now, which erasing by key requires. "action" is not erased,
  // so the remote tool receives it with the other members.
  nlohmann::json arguments = std::move(input);
  arguments.erase("server");
  arguments.erase("resource");
  auto answer = gateway_->call_tool(integration_id, tool_name, std::move(arguments), std::move(stop));
  // Two kinds of failure stay apart: a call that gave no answer gets this prefix, while an answer
  // the server itself flagged as an error keeps its own text and flag.
  if (!answer) return ToolResult::error("MCP call failed: " + answer.error());
  return ToolResult{std::move(answer->text), std::nullopt, answer->is_error};
}

}  // namespace vexo::tools
