#pragma once
// Typed queries on the registry of configured remote MCP servers and their stored credentials.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "db/queries/run.hpp"

namespace vexo::db::queries {

// One mcp_integrations row (without the OAuth client columns); times are Unix seconds.
struct McpIntegration {
  std::string id;
  std::string name;
  std::string server_type;
  std::optional<std::string> server_url;
  std::string auth_type;
  std::optional<std::int64_t> is_enabled;
  std::optional<std::string> connection_status;
  std::optional<std::int64_t> last_connected_at;
  std::optional<std::string> last_error;
  std::optional<std::string> metadata;  // JSON text
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> tool_count;
  bool operator==(const McpIntegration&) const = default;
};

// A stored credential exactly as stored (the caller encrypts before storing and decrypts after reading).
struct McpCredential {
  std::string credential_value;
  std::optional<std::string> refresh_token;
  bool operator==(const McpCredential&) const = default;
};

// The columns an update may change; absent values stay as they are.
struct McpIntegrationUpdate {
  std::optional<std::string> name;
  std::optional<std::string> server_url;
  std::optional<std::string> auth_type;
  std::optional<bool> is_enabled;
  std::optional<std::string> metadata;
};

// A new integration's columns; the others take their defaults (enabled, "disconnected", no tools).
struct NewMcpIntegration {
  std::string id;
  std::string name;
  std::string server_type;
  std::optional<std::string> server_url;
  std::string auth_type;
  std::optional<std::string> metadata;
};

QueryResult<void> insert_mcp_integration(const DbPool& pool, const NewMcpIntegration& integration);
// Deletes the row; its credentials go with it (ON DELETE CASCADE).
QueryResult<void> delete_mcp_integration(const DbPool& pool, std::string_view id);
// Sets server_type (and stamps updated_at).
QueryResult<void> set_mcp_server_type(const DbPool& pool, std::string_view id, std::string_view server_type);
// Every integration, ordered by name in byte order.
QueryResult<std::vector<McpIntegration>> list_mcp_integrations(const DbPool& pool);
QueryResult<std::optional<McpIntegration>> get_mcp_integration(const DbPool& pool, std::string_view id);
// Sets each given column (and updated_at) with its own statement, in field order; stops at the first failure.
QueryResult<void> update_mcp_integration(const DbPool& pool, std::string_view id, const McpIntegrationUpdate& update);
// The credential of that type stored last for the integration.
QueryResult<std::optional<McpCredential>> get_mcp_credential(const DbPool& pool, std::string_view integration_id,
                                                             std::string_view credential_type);
// Records a connection outcome: status, tool count, and last_connected_at and updated_at stamped now.
QueryResult<void> set_mcp_connection_status(const DbPool& pool, std::string_view id, std::string_view status,
                                            std::int64_t tool_count);

}  // namespace vexo::db::queries
