#pragma once
// The integrations routes: registering, editing, testing, connecting and removing remote MCP servers, the
// agent's tool list, the suggested servers, and the OAuth sign-in (authorization URL and callback). Each
// handler is a function of the shared state and the request's parts; edits keep the MCP bridge in step.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "db/queries/mcp_integrations.hpp"
#include "server/app_state.hpp"
#include "server/handlers/common/request.hpp"
#include "server/http/middleware/answer.hpp"
#include "tools/mcp/mcp_names.hpp"

namespace vexo::server::handlers::integrations {

inline constexpr std::string_view kLogTarget = "vexo_server::handlers::integrations";

// The server name of an integration's display name (used for routes, the callback and start-up alike).
using tools::server_slug;

// The thirteen-member JSON form of a stored integration.
nlohmann::json integration_json(const db::queries::McpIntegration& integration);
// The decrypted "oauth_token" credential of an "oauth" integration; nothing for other auth types, a missing
// credential or one that does not decrypt.
std::optional<std::string> stored_oauth_token(const AppState& state, const db::queries::McpIntegration& integration);
// Brings the bridge in step with every stored integration; a failure is logged, never answered.
void sync_bridge(const AppState& state);

middleware::Answer list_integrations(const AppState& state);
middleware::Answer create_integration(const AppState& state, const RequestBody& body);
middleware::Answer get_integration(const AppState& state, std::string_view id);
middleware::Answer update_integration(const AppState& state, std::string_view id, const RequestBody& body);
middleware::Answer delete_integration(const AppState& state, std::string_view id);

middleware::Answer test_integration(const AppState& state, std::string_view id);
middleware::Answer connect_integration(const AppState& state, std::string_view id);
middleware::Answer list_integration_tools(const AppState& state);
middleware::Answer mcp_registry();

// "http://localhost:<port>/api/v1/integrations/oauth/callback" with the configured port.
std::string redirect_uri(const AppState& state);
// Dynamic client registration at the endpoint: the client id and optional secret, or the error text.
struct RegisteredClient {
  std::string client_id;
  std::optional<std::string> client_secret;
};
std::expected<RegisteredClient, std::string> register_client(const std::string& registration_endpoint,
                                                             const std::string& redirect);
// The registration answer: an object with client_id and an optional client_secret, or the array of the two.
std::expected<RegisteredClient, std::string> read_registered_client(std::string_view body);
middleware::Answer oauth_url(const AppState& state, std::string_view id);
// The browser's return from the authorization server; always a result page (400 for a repeated key).
middleware::Answer oauth_callback(const AppState& state, std::string_view raw_query);

// The callback's query: the four keys, form-decoded, others ignored; a key given twice is the refusal's text.
struct CallbackQuery {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};
std::expected<CallbackQuery, std::string> callback_read_query(std::string_view raw);
// The token endpoint's answer: an object, or the array of access_token and up to three more in order.
struct TokenAnswer {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_in;
  std::optional<std::string> scope;
};
std::expected<TokenAnswer, std::string> callback_read_token(std::string_view body);

// The result page: the message HTML-escaped in its slot, closing itself after 3 s.
std::string oauth_page(bool success, std::string_view message);
// The failure page for a message.
inline std::string oauth_result_page(std::string_view message) { return oauth_page(false, message); }

}  // namespace vexo::server::handlers::integrations
