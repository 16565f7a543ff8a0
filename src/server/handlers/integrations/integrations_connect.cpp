/*
 * Checks and connects stored integrations and answers two lists, the agent's tools and the
 * suggested servers. Testing only probes the server's address and writes nothing, while connecting
 * goes through the MCP bridge and records the outcome on the integration. Both load the row first
 * and tell a failed query from an unknown id. Once the row is loaded, an unreachable server or a
 * failed connection is a normal JSON answer with success false, not an error answer.
 */
#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "mcp/bridge.hpp"
#include "net/http_client.hpp"
#include "net/http_status.hpp"
#include "server/handlers/integrations/integrations.hpp"

namespace vexo::server::handlers::integrations {

namespace {

using nlohmann::json;
namespace queries = db::queries;

json connect_test_answer(const queries::McpIntegration& row, bool success, std::string message) {
  return json{{"success", success}, {"integration", row.name}, {"message", std::move(message)}};
}

}  // namespace

// What is tested depends on the row. Without a URL, a stdio server passes and other types fail; a
// URL that is not http or https passes without a request; the rest are contacted.
middleware::Answer test_integration(const AppState& state, std::string_view id) {
  auto stored = queries::get_mcp_integration(state.db, id);
  if (!stored) return error_answer(stored.error());
  if (!*stored) return error_answer(common::AppError::not_found());
  const auto& row = **stored;
  if (!row.server_url) {
    if (row.server_type == "stdio") {
      return json_answer(
          connect_test_answer(row, true, "Configuration looks valid (stdio server will be started on demand)"));
    }
    return json_answer(connect_test_answer(row, false, "No server URL configured"));
  }
  const std::string& url = *row.server_url;
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return json_answer(connect_test_answer(row, true, "Configuration looks valid"));
  }
  net::HttpRequest request;
  request.url = url;
  request.connect_timeout = std::chrono::seconds(10);
  request.total_timeout = std::chrono::seconds(10);
  // Reachability only: the head is enough, the body is never read.
  std::optional<int> status;
  // Returning false ends the transfer once the status is noted. The status is captured by
  // reference, so it has to outlive the stream call.
  const auto on_head = [&status](const net::HttpResponseHead& head) {
    status = head.status;
    return false;
  };
  auto ended = net::stream(request, on_head, [](std::string_view) { return false; });
  // The noted status decides, not the result of the stream, which was cut short on purpose. Any
  // status counts as reachable, so a 401 or 500 still gives success true.
  if (!status) {
    const std::string reason = ended ? std::string("no answer") : ended.error().message;
    return json_answer(connect_test_answer(row, false, "Cannot reach server: " + reason));
  }
  return json_answer(connect_test_answer(row, true, "Server reachable (HTTP " + net::status_text(*status) + ")"));
}

middleware::Answer connect_integration(const AppState& state, std::string_view id) {
  auto stored = queries::get_mcp_integration(state.db, id);
  if (!stored) return error_answer(stored.error());
  if (!*stored) return error_answer(common::AppError::not_found());
  const auto& row = **stored;
  if (!row.server_url || row.server_url->empty()) {
    return error_answer(common::AppError::validation("No server URL configured"));
  }
  if (!state.mcp_bridge) return error_answer(common::AppError::message("MCP bridge not available"));
  // Empty for integrations that do not use OAuth or whose token cannot be read; the connection is
  // then tried without one.
  const auto token = stored_oauth_token(state, row);
  auto tools = state.mcp_bridge->connect_integration(row.id, server_slug(row.name), *row.server_url, token);
  if (!tools) {
    (void)queries::set_mcp_connection_status(state.db, row.id, "error", 0);
    return json_answer(json{{"success", false}, {"message", "Connection failed: " + tools.error().message()}});
  }
  const auto count = static_cast<std::int64_t>(tools->size());
  // Both writes follow a connection that already succeeded, and their results are dropped, so a
  // failed write does not change the answer.
  queries::McpIntegrationUpdate update;
  update.metadata = json{{"connection_status", "connected"}, {"tool_count", count}}.dump();
  (void)queries::update_mcp_integration(state.db, row.id, update);
  (void)queries::set_mcp_connection_status(state.db, row.id, "connected", count);
  json names = json::array();
  for (const auto& tool : *tools) names.push_back(tool.name);
  return json_answer(json{{"success", true},
                          {"message", "Connected \u2014 " + std::to_string(count) + " tools registered"},
                          {"toolCount", count},
                          {"tools", std::move(names)}});
}

// Without a tool registry the answer is an empty list, not an error.
middleware::Answer list_integration_tools(const AppState& state) {
  json list = json::array();
  if (state.tools) {
    for (const auto& definition : state.tools->definitions()) {
      list.push_back({{"name", definition.name},
                      {"description", definition.description},
                      {"source", "builtin"},
                      {"inputSchema", definition.input_schema}});
    }
  }
  return json_answer(json{{"tools", std::move(list)}});
}

// A fixed list of suggestions that reads no state. Each entry holds the command to start its
// server: args is a two-element array, so the github entry stands for npx -y
// @modelcontextprotocol/server-github, where -y skips the install prompt.
middleware::Answer mcp_registry() {
  const std::tuple<const char*, const char*, const char*> entries[] = {
      {"filesystem", "Read, write, and manage files on the local filesystem",
       "@modelcontextprotocol/server-filesystem"},
      {"brave-search", "Web search via Brave Search API", "@modelcontextprotocol/server-brave-search"},
      {"github", "GitHub repository management", "@modelcontextprotocol/server-github"},
      {"sqlite", "SQLite database operations", "@modelcontextprotocol/server-sqlite"},
      {"memory", "Knowledge graph-based persistent memory", "@modelcontextprotocol/server-memory"},
  };
  json registry = json::array();
  for (const auto& [name, description, package] : entries) {
    registry.push_back({{"name", name},
                        {"description", description},
                        {"serverType", "stdio"},
                        {"command", "npx"},
                        {"args", {"-y", package}}});
  }
  return json_answer(json{{"registry", std::move(registry)}});
}

}  // namespace vexo::server::handlers::integrations
