#pragma once
// Access to the local MCP endpoint: the token its callers present (<data dir>/.agent-mcp-token, made once)
// and the MCP configuration handed to the "claude" program (<data dir>/agent-mcp.json, owner-only), which
// carries that token as a header so it never shows in a process list.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace vexo::server {

inline constexpr std::string_view kAgentMcpTokenFile = ".agent-mcp-token";
inline constexpr std::string_view kAgentMcpConfigFile = "agent-mcp.json";

// The configuration text: one HTTP server "vexo-agent" at http://localhost:<port>/agent/mcp with the header
// "Authorization: Bearer <token>".
std::string agent_mcp_config(std::uint16_t port, const std::string& token);
// Makes (or reads) the endpoint's token; the token, or what failed.
std::expected<std::string, std::string> ensure_agent_mcp_token(const std::filesystem::path& data_dir);
// Writes the configuration for the bound port (owner-only); what failed, if anything.
std::expected<void, std::string> write_agent_mcp_config(const std::filesystem::path& data_dir, std::uint16_t port,
                                                        const std::string& token);

}  // namespace vexo::server
