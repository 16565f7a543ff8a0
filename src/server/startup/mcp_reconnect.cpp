/*
 * Walks the stored integrations once, connects each eligible one through the bridge and writes the
 * result back to its row. A failed connection is logged and the loop goes on, so one unreachable
 * server does not hold back those after it. Only a failure to read the list ends the task early.
 */
#include "server/startup/mcp_reconnect.hpp"

#include "common/log.hpp"
#include "db/queries/mcp_integrations.hpp"
#include "mcp/bridge.hpp"
#include "mcp/crypto.hpp"
#include "tools/mcp/mcp_names.hpp"

namespace vexo::server {

namespace {

constexpr std::string_view kReconnectTarget = "vexo_server";

}  // namespace

void reconnect_mcp_integrations(const db::DbPool& pool, std::shared_ptr<mcp::McpBridge> bridge) {
  namespace queries = db::queries;
  auto rows = queries::list_mcp_integrations(pool);
  if (!rows) {
    VLOG_WARN(kReconnectTarget, "failed to load MCP integrations for sync: " + rows.error().message());
    return;
  }
  for (const auto& row : *rows) {
    // A null enabled flag counts as disabled, and a null or empty URL leaves the row's status
    // untouched.
    if (row.is_enabled.value_or(0) == 0 || !row.server_url || row.server_url->empty()) continue;
    std::optional<std::string> token;
    if (row.auth_type == "oauth") {
      // Never signed in: there is nothing to reconnect with yet.
      if (!row.connection_status) continue;
      // A missing credential, a failed query or a failed decryption leaves the token unset, and
      // the connection is still tried without it; its outcome then decides the status.
      if (auto credential = queries::get_mcp_credential(pool, row.id, "oauth_token"); credential && *credential) {
        if (auto plain = mcp::crypto::decrypt(bridge->client().key(), (*credential)->credential_value)) {
          token = std::move(*plain);
        }
      }
    }
    auto tools = bridge->connect_integration(row.id, tools::server_slug(row.name), *row.server_url, token);
    if (tools) {
      // The stored count is the number of tools the bridge returned; the failure branch stores 0.
      const auto count = static_cast<std::int64_t>(tools->size());
      (void)queries::set_mcp_connection_status(pool, row.id, "connected", count);
      VLOG_INFO(kReconnectTarget, "MCP reconnected on startup", {{"name", row.name}, {"tools", count}});
    } else {
      (void)queries::set_mcp_connection_status(pool, row.id, "error", 0);
      VLOG_WARN(kReconnectTarget, "MCP reconnect failed on startup",
                {{"name", row.name}, {"error", tools.error().message()}});
    }
  }
}

}  // namespace vexo::server
