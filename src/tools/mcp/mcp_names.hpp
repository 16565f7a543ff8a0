#pragma once
// How remote MCP servers and their tools are named on this side: the server name derived from an
// integration's display name, and the registered name of each remote tool.
#include <string>
#include <string_view>

namespace vexo::tools {

// Lower-cased (full Unicode), every character that is not a Unicode letter or digit replaced by "_" (one per
// character), leading and trailing "_" removed: "My GitHub Server!" gives "my_github_server".
std::string server_slug(std::string_view name);

// "mcp__" + server + "__" + tool, each part lower-cased (full Unicode) with every blank replaced by "_";
// nothing else changes: "Linear", "Create Issue" gives "mcp__linear__create_issue".
std::string mcp_tool_name(std::string_view server, std::string_view tool);

}  // namespace vexo::tools
