/*
 * Gives a local MCP client its address and credentials. The token comes from
 * ensure_agent_mcp_token, and the caller passes it with the bound port to write_agent_mcp_config,
 * which stores the JSON text that agent_mcp_config builds.
 */
#include "server/startup/agent_mcp_access.hpp"

#include <nlohmann/json.hpp>

#include "auth/local_token.hpp"
#include "common/fs.hpp"

namespace vexo::server {

std::string agent_mcp_config(std::uint16_t port, const std::string& token) {
  // nlohmann::json turns a braced list of pairs that start with a string into an object, so the
  // doubled braces around a single header matter.
  const nlohmann::json server{{"type", "http"},
                              {"url", "http://localhost:" + std::to_string(port) + "/agent/mcp"},
                              {"headers", {{"Authorization", "Bearer " + token}}}};
  return nlohmann::json{{"mcpServers", {{"vexo-agent", server}}}}.dump();
}

std::expected<std::string, std::string> ensure_agent_mcp_token(const std::filesystem::path& data_dir) {
  return auth::local_token::ensure(data_dir / kAgentMcpTokenFile);
}

std::expected<void, std::string> write_agent_mcp_config(const std::filesystem::path& data_dir, std::uint16_t port,
                                                        const std::string& token) {
  using std::filesystem::perms;
  // Just the owner may read or write the file, since its text contains the bearer token.
  const auto written = common::fs::write_file_atomic(data_dir / kAgentMcpConfigFile, agent_mcp_config(port, token),
                                                     perms::owner_read | perms::owner_write);
  if (!written) {
    return std::unexpected("cannot write " + std::string(kAgentMcpConfigFile) + ": " + written.error().message());
  }
  return {};
}

}  // namespace vexo::server
