/*
 * Reads and changes the mcp_integrations table through the shared query helpers, and reads the
 * newest stored credential of an integration. The reads pair a fixed SELECT with a mapper that
 * takes columns by position, so the two must change together. The writes bind their values as
 * parameters and return success or an error, without saying whether a row matched the id. No state
 * is kept between calls: the pool is passed in, and only the column-wise update holds one
 * connection across several statements.
 */
#include "db/queries/mcp_integrations.hpp"

#include "db/queries/row_reader.hpp"

namespace vexo::db::queries {

namespace {

// The column order is a contract with mcp_integration_from_row, which reads id at 0 through
// tool_count at 12; a column put in the middle would shift the later ones. The trailing space lets
// callers append WHERE or ORDER BY directly.
constexpr std::string_view kMcpIntegrationSelect =
    "SELECT id, name, server_type, server_url, auth_type, is_enabled, connection_status, last_connected_at, "
    "last_error, metadata, created_at, updated_at, tool_count FROM mcp_integrations ";

QueryResult<McpIntegration> mcp_integration_from_row(const Statement& row) {
  RowReader reader(row);
  McpIntegration integration;
  reader.get_at(0, integration.id);
  reader.get_at(1, integration.name);
  reader.get_at(2, integration.server_type);
  reader.get_at(3, integration.server_url);
  reader.get_at(4, integration.auth_type);
  reader.get_at(5, integration.is_enabled);
  reader.get_at(6, integration.connection_status);
  reader.get_at(7, integration.last_connected_at);
  reader.get_at(8, integration.last_error);
  reader.get_at(9, integration.metadata);
  reader.get_at(10, integration.created_at);
  reader.get_at(11, integration.updated_at);
  reader.get_at(12, integration.tool_count);
  return finish_row(reader, std::move(integration));
}

// Positions follow the two-column SELECT in get_mcp_credential, not the table's own layout.
QueryResult<McpCredential> mcp_credential_from_row(const Statement& row) {
  RowReader reader(row);
  McpCredential credential;
  reader.get_at(0, credential.credential_value);
  reader.get_at(1, credential.refresh_token);
  return finish_row(reader, std::move(credential));
}

}  // namespace

QueryResult<std::vector<McpIntegration>> list_mcp_integrations(const DbPool& pool) {
  return read_list(pool, std::string(kMcpIntegrationSelect) + "ORDER BY name", mcp_integration_from_row);
}

QueryResult<std::optional<McpIntegration>> get_mcp_integration(const DbPool& pool, std::string_view id) {
  return read_optional(pool, std::string(kMcpIntegrationSelect) + "WHERE id = ?1", mcp_integration_from_row, id);
}

// An absent field means unchanged, so this cannot set a column back to NULL. An update with no
// fields runs no statement, leaves updated_at alone and succeeds. The statements share one
// connection but no transaction, so columns set before a failure keep their new values.
QueryResult<void> update_mcp_integration(const DbPool& pool, std::string_view id, const McpIntegrationUpdate& update) {
  auto conn = get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  // Fixed statement texts per column: no column name is ever built from input.
  if (update.name) {
    auto ran = execute_on(conn->get(), "UPDATE mcp_integrations SET name = ?2, updated_at = unixepoch() WHERE id = ?1",
                          id, *update.name);
    if (!ran) return ran;
  }
  if (update.server_url) {
    auto ran =
        execute_on(conn->get(), "UPDATE mcp_integrations SET server_url = ?2, updated_at = unixepoch() WHERE id = ?1",
                   id, *update.server_url);
    if (!ran) return ran;
  }
  if (update.auth_type) {
    auto ran =
        execute_on(conn->get(), "UPDATE mcp_integrations SET auth_type = ?2, updated_at = unixepoch() WHERE id = ?1",
                   id, *update.auth_type);
    if (!ran) return ran;
  }
  // The test is for presence, not for the value: an optional holding false enters the branch and
  // stores 0.
  if (update.is_enabled) {
    auto ran =
        execute_on(conn->get(), "UPDATE mcp_integrations SET is_enabled = ?2, updated_at = unixepoch() WHERE id = ?1",
                   id, *update.is_enabled ? 1 : 0);
    if (!ran) return ran;
  }
  if (update.metadata) {
    auto ran =
        execute_on(conn->get(), "UPDATE mcp_integrations SET metadata = ?2, updated_at = unixepoch() WHERE id = ?1", id,
                   *update.metadata);
    if (!ran) return ran;
  }
  return {};
}

// Several rows may exist for the pair; the highest rowid wins, so of rows 4 and 9 the one with 9
// is returned.
QueryResult<std::optional<McpCredential>> get_mcp_credential(const DbPool& pool, std::string_view integration_id,
                                                             std::string_view credential_type) {
  return read_optional(pool,
                       "SELECT credential_value, refresh_token FROM mcp_integration_credentials "
                       "WHERE integration_id = ?1 AND credential_type = ?2 ORDER BY rowid DESC LIMIT 1",
                       mcp_credential_from_row, integration_id, credential_type);
}

QueryResult<void> insert_mcp_integration(const DbPool& pool, const NewMcpIntegration& integration) {
  return execute(pool,
                 "INSERT INTO mcp_integrations (id, name, server_type, server_url, auth_type, metadata)\n"
                 "             VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                 integration.id, integration.name, integration.server_type, integration.server_url,
                 integration.auth_type, integration.metadata);
}

QueryResult<void> delete_mcp_integration(const DbPool& pool, std::string_view id) {
  return execute(pool, "DELETE FROM mcp_integrations WHERE id = ?1", id);
}

// Here the new value is ?1 and the id ?2, the reverse of the column updates above, so the
// arguments are bound in that order.
QueryResult<void> set_mcp_server_type(const DbPool& pool, std::string_view id, std::string_view server_type) {
  return execute(pool, "UPDATE mcp_integrations SET server_type = ?1, updated_at = unixepoch() WHERE id = ?2",
                 server_type, id);
}

// last_connected_at is stamped whatever status is passed, and last_error keeps its earlier value.
QueryResult<void> set_mcp_connection_status(const DbPool& pool, std::string_view id, std::string_view status,
                                            std::int64_t tool_count) {
  return execute(pool,
                 "UPDATE mcp_integrations SET connection_status = ?2, tool_count = ?3, "
                 "last_connected_at = unixepoch(), updated_at = unixepoch() WHERE id = ?1",
                 id, status, tool_count);
}

}  // namespace vexo::db::queries
