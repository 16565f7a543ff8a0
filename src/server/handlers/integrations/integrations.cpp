/*
 * Manages the stored MCP integrations and keeps the running bridge in step with them. Request
 * members are read one by one into optional values and handed to the database queries, and the row
 * is read back to build the answer. An update then sends the bridge the full set of rows, with
 * decrypted tokens where needed, while a deletion disconnects from the bridge before the row goes.
 * The bridge is optional: without it the database work still runs.
 */
#include "server/handlers/integrations/integrations.hpp"

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "common/random.hpp"
#include "mcp/bridge.hpp"
#include "mcp/crypto.hpp"
#include "server/handlers/common/json_or_null.hpp"

namespace vexo::server::handlers::integrations {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
namespace queries = db::queries;

// The prefix must be in lower case; a missing URL is not a web URL.
bool integrations_is_web_url(const std::optional<std::string>& url) {
  return url && (url->starts_with("http://") || url->starts_with("https://"));
}

// The body as a generic value (its members read by name), after the shared JSON checks.
std::expected<ordered_json, middleware::Answer> integrations_body(const RequestBody& body) {
  auto checked = read_json_body(body);
  if (!checked) return std::unexpected(checked.error());
  // The text has already passed the JSON check, so it is parsed with exceptions off. The ordered
  // type keeps members in the order they were sent, which carries over into the stored metadata
  // text.
  return ordered_json::parse(body.bytes, nullptr, false);
}

// A member of another type counts as absent: {"name": 5} makes a create fail with "name required"
// and leaves the name unset in an update.
std::optional<std::string> integrations_text(const ordered_json& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  const auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The compact text of "metadata" when the member is present, whatever its value.
std::optional<std::string> integrations_metadata(const ordered_json& body) {
  if (!body.is_object() || !body.contains("metadata")) return std::nullopt;
  // An explicit null is stored as the text "null", unlike a missing member. The replace handler
  // swaps invalid UTF-8 for a replacement character where the default would throw.
  return body["metadata"].dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Accepts true and false as well as whole numbers, where anything but zero means enabled: 0 is
// false, 1 and -1 are true. Fractions, texts and null count as absent.
std::optional<bool> integrations_enabled(const ordered_json& body) {
  if (!body.is_object() || !body.contains("isEnabled")) return std::nullopt;
  const auto& value = body["isEnabled"];
  if (value.is_boolean()) return value.get<bool>();
  // The parser stores non-negative whole numbers as unsigned, so the signed branch below is for
  // negative ones.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() != 0;
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
  return std::nullopt;
}

}  // namespace

// The enabled flag is a nullable number in the row; no value is shown as disabled.
json integration_json(const queries::McpIntegration& integration) {
  return json{{"id", integration.id},
              {"name", integration.name},
              {"serverType", integration.server_type},
              {"serverUrl", json_or_null(integration.server_url)},
              {"authType", integration.auth_type},
              {"isEnabled", integration.is_enabled.value_or(0) != 0},
              {"connectionStatus", json_or_null(integration.connection_status)},
              {"lastConnectedAt", json_or_null(integration.last_connected_at)},
              {"lastError", json_or_null(integration.last_error)},
              {"metadata", json_or_null(integration.metadata)},
              {"createdAt", integration.created_at},
              {"updatedAt", integration.updated_at},
              {"toolCount", json_or_null(integration.tool_count)}};
}

// Gives nothing for another auth type, a missing bridge, a failed query, a missing credential or a
// failed decryption, and does not tell the caller which of these it was.
std::optional<std::string> stored_oauth_token(const AppState& state, const queries::McpIntegration& integration) {
  if (integration.auth_type != "oauth" || !state.mcp_bridge) return std::nullopt;
  auto credential = queries::get_mcp_credential(state.db, integration.id, "oauth_token");
  if (!credential || !*credential) return std::nullopt;
  // The decryption key belongs to the bridge's client, which is why no token can be had without a
  // bridge.
  auto token = mcp::crypto::decrypt(state.mcp_bridge->client().key(), (*credential)->credential_value);
  if (!token) return std::nullopt;
  return std::move(*token);
}

// Sends all rows, disabled ones too, each with its enabled flag. If the rows cannot be read, the
// bridge is left as it is instead of being given an empty list.
void sync_bridge(const AppState& state) {
  if (!state.mcp_bridge) return;
  auto rows = queries::list_mcp_integrations(state.db);
  if (!rows) return;
  std::vector<mcp::IntegrationSyncSpec> specs;
  for (const auto& row : *rows) {
    const bool enabled = row.is_enabled.value_or(0) != 0;
    std::optional<std::string> token;
    // Only an integration that will be connected needs its token decrypted.
    if (enabled && row.connection_status) token = stored_oauth_token(state, row);
    // The slug is made from the current name, so renaming an integration can change it at the next
    // sync.
    specs.push_back({row.id, row.name, server_slug(row.name), row.auth_type, row.server_url, row.connection_status,
                     enabled, std::move(token)});
  }
  // A failed sync is only logged: the database change before it stands, and the request is still
  // answered.
  if (auto synced = state.mcp_bridge->sync(specs); !synced) {
    VLOG_WARN(kLogTarget, "MCP bridge sync failed: " + synced.error().message());
  }
}

middleware::Answer list_integrations(const AppState& state) {
  // Rows written as "stdio" before the type was inferred from the URL are repaired on the way; a failure
  // of the repair never fails the list.
  if (auto rows = queries::list_mcp_integrations(state.db)) {
    for (const auto& row : *rows) {
      if (row.server_type == "stdio" && integrations_is_web_url(row.server_url)) {
        (void)queries::set_mcp_server_type(state.db, row.id, "http");
      }
    }
  }
  // Read a second time so that the answer shows the repaired types.
  auto rows = queries::list_mcp_integrations(state.db);
  if (!rows) return error_answer(rows.error());
  json list = json::array();
  for (const auto& row : *rows) list.push_back(integration_json(row));
  return json_answer(json{{"integrations", std::move(list)}});
}

middleware::Answer create_integration(const AppState& state, const RequestBody& request) {
  auto body = integrations_body(request);
  if (!body) return body.error();
  auto name = integrations_text(*body, "name");
  if (!name) return error_answer(common::AppError::validation("name required"));
  auto server_url = integrations_text(*body, "serverUrl");
  auto server_type = integrations_text(*body, "serverType");
  if (!server_type) server_type = integrations_is_web_url(server_url) ? "http" : "stdio";
  // The id is made here, not by the database, so the new row can be read back by it after the
  // insert.
  const queries::NewMcpIntegration row{common::random::uuid_v4(),
                                       std::move(*name),
                                       std::move(*server_type),
                                       std::move(server_url),
                                       integrations_text(*body, "authType").value_or("none"),
                                       integrations_metadata(*body)};
  if (auto inserted = queries::insert_mcp_integration(state.db, row); !inserted) return error_answer(inserted.error());
  auto stored = queries::get_mcp_integration(state.db, row.id);
  if (!stored) return error_answer(stored.error());
  // The insert succeeded but the row is not there, so this is reported as a database error and not
  // as "not found".
  if (!*stored) return error_answer(common::AppError::database("failed to retrieve created integration"));
  return json_answer(json{{"integration", integration_json(**stored)}});
}

middleware::Answer get_integration(const AppState& state, std::string_view id) {
  auto stored = queries::get_mcp_integration(state.db, id);
  if (!stored) return error_answer(stored.error());
  if (!*stored) return error_answer(common::AppError::not_found());
  return json_answer(integration_json(**stored));
}

// Members missing from the body reach the query as empty optionals. The server type is not among
// them, so a "serverType" in the body has no effect here.
middleware::Answer update_integration(const AppState& state, std::string_view id, const RequestBody& request) {
  auto body = integrations_body(request);
  if (!body) return body.error();
  const queries::McpIntegrationUpdate update{integrations_text(*body, "name"), integrations_text(*body, "serverUrl"),
                                             integrations_text(*body, "authType"), integrations_enabled(*body),
                                             integrations_metadata(*body)};
  if (auto updated = queries::update_mcp_integration(state.db, id, update); !updated) {
    return error_answer(updated.error());
  }
  // Must follow the update, because the sync reads the rows from the database again.
  sync_bridge(state);
  auto stored = queries::get_mcp_integration(state.db, id);
  if (!stored) return error_answer(stored.error());
  // An id without a row is answered with JSON null, where get_integration answers "not found".
  if (!*stored) return json_answer(json(nullptr));
  return json_answer(integration_json(**stored));
}

middleware::Answer delete_integration(const AppState& state, std::string_view id) {
  // The proxy tools go first, so a deleted integration never leaves tools behind.
  if (state.mcp_bridge) state.mcp_bridge->disconnect_integration(std::string(id));
  // Success means that the query did not fail; whether a row existed is not looked up.
  if (auto deleted = queries::delete_mcp_integration(state.db, id); !deleted) return error_answer(deleted.error());
  return json_answer(json{{"success", true}});
}

}  // namespace vexo::server::handlers::integrations
