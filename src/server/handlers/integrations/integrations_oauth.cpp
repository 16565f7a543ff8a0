/*
 * Starts an OAuth sign-in for an integration and hands back the URL the browser should open.
 * oauth_url discovers the server's endpoints, registers a client where that is offered, creates
 * the PKCE verifier and the state value, saves them as a pending sign-in and only then builds the
 * URL. The callback later finds that record by its state and needs the same verifier, client id
 * and redirect address, so what is saved and what goes into the URL must agree.
 */
#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "common/pkce.hpp"
#include "common/web_text.hpp"
#include "db/queries/mcp_oauth.hpp"
#include "mcp/bridge.hpp"
#include "mcp/crypto.hpp"
#include "net/http_client.hpp"
#include "net/http_status.hpp"
#include "server/handlers/integrations/integrations.hpp"

namespace vexo::server::handlers::integrations {

namespace {

using nlohmann::json;
namespace queries = db::queries;

}  // namespace

// Used for registration, for the authorization URL and for the token exchange. Authorization
// servers compare these values, so the three must stay identical, and the path has to be the one
// the callback is served under.
std::string redirect_uri(const AppState& state) {
  return "http://localhost:" + std::to_string(state.config.port) + "/api/v1/integrations/oauth/callback";
}

// Registers as a public client: the auth method "none" asks for no secret, yet a server may still
// return one, and read_registered_client keeps it. An error here is not final, as oauth_url falls
// back to a client id of its own.
std::expected<RegisteredClient, std::string> register_client(const std::string& registration_endpoint,
                                                             const std::string& redirect) {
  const json body{{"client_name", "Vexo Agent"},          {"redirect_uris", {redirect}},
                  {"token_endpoint_auth_method", "none"}, {"grant_types", {"authorization_code", "refresh_token"}},
                  {"response_types", {"code"}},           {"scope", "mcp:full offline_access"}};
  net::HttpRequest request;
  request.method = "POST";
  request.url = registration_endpoint;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body.dump();
  request.connect_timeout = std::chrono::seconds(10);
  request.total_timeout = std::chrono::seconds(10);
  auto response = net::fetch(request);
  if (!response) return std::unexpected("DCR request failed: " + response.error().message);
  if (response->head.status < 200 || response->head.status >= 300) {
    return std::unexpected("DCR returned " + net::status_text(response->head.status) + ": " + response->body);
  }
  return read_registered_client(response->body);
}

// An array is accepted as ["id"], ["id", null] or ["id", "secret"]; the first two give no secret.
// Other arrays, and malformed text, which parses to a discarded value, are refused by the object
// check below.
std::expected<RegisteredClient, std::string> read_registered_client(std::string_view body) {
  const json answer = json::parse(body, nullptr, false);
  if (answer.is_array() && !answer.empty() && answer[0].is_string() &&
      (answer.size() == 1 || (answer.size() == 2 && (answer[1].is_string() || answer[1].is_null())))) {
    RegisteredClient client{answer[0].get<std::string>(), std::nullopt};
    if (answer.size() == 2 && answer[1].is_string()) client.client_secret = answer[1].get<std::string>();
    return client;
  }
  if (!answer.is_object()) return std::unexpected("DCR decode: expected a JSON object");
  const auto id = answer.find("client_id");
  if (id == answer.end() || !id->is_string()) return std::unexpected("DCR decode: missing field `client_id`");
  RegisteredClient client{id->get<std::string>(), std::nullopt};
  const auto secret = answer.find("client_secret");
  // A null secret equals an absent one, but a secret of another type refuses the whole answer.
  if (secret != answer.end() && !secret->is_null()) {
    if (!secret->is_string()) return std::unexpected("DCR decode: invalid type for `client_secret`");
    client.client_secret = secret->get<std::string>();
  }
  return client;
}

middleware::Answer oauth_url(const AppState& state, std::string_view id) {
  auto stored = queries::get_mcp_integration(state.db, id);
  if (!stored) return error_answer(stored.error());
  if (!*stored) return error_answer(common::AppError::not_found());
  const auto& row = **stored;
  if (!row.server_url || row.server_url->empty()) return error_answer(common::AppError::validation("No server URL"));
  if (!state.mcp_bridge) return error_answer(common::AppError::message("MCP bridge not available"));
  auto metadata = state.mcp_bridge->client().discover_oauth_metadata(*row.server_url);
  if (!metadata) return error_answer(common::AppError::message(metadata.error().message()));
  VLOG_INFO(kLogTarget, "discovered MCP OAuth metadata",
            {{"integration", row.id},
             {"auth_endpoint", metadata->authorization_endpoint},
             {"token_endpoint", metadata->token_endpoint},
             {"registration", metadata->registration_endpoint.value_or("none")}});

  const std::string redirect = redirect_uri(state);
  // Stays in use when the server offers no registration or the registration fails: integration 42
  // would sign in as vexo-agent-42.
  RegisteredClient client{"vexo-agent-" + row.id, std::nullopt};
  if (metadata->registration_endpoint) {
    auto registered = register_client(*metadata->registration_endpoint, redirect);
    if (registered) {
      VLOG_INFO(kLogTarget, "MCP Dynamic Client Registration complete", {{"client_id", registered->client_id}});
      client = std::move(*registered);
    } else {
      VLOG_WARN(kLogTarget, "DCR failed, using fallback client_id: " + registered.error());
    }
  }

  // Only the challenge, a hash of the verifier, goes into the URL. The verifier itself is kept for
  // the token exchange, where it shows that the same party started the sign-in.
  const std::string verifier = common::pkce::random_url_text(32);
  const std::string challenge = common::pkce::challenge(verifier);
  const std::string oauth_state = common::pkce::random_url_text(16);
  const auto& key = state.mcp_bridge->client().key();
  // Verifier and secret are stored encrypted with the bridge's key. If either cannot be encrypted
  // the request ends here, before anything is saved.
  auto sealed_verifier = mcp::crypto::encrypt(key, verifier);
  if (!sealed_verifier) return error_answer(common::AppError::message("encrypt: " + sealed_verifier.error().message()));
  std::optional<std::string> sealed_secret;
  if (client.client_secret) {
    auto sealed = mcp::crypto::encrypt(key, *client.client_secret);
    if (!sealed) return error_answer(common::AppError::message("encrypt: " + sealed.error().message()));
    sealed_secret = std::move(*sealed);
  }
  const queries::McpOAuthPending pending{oauth_state,   std::move(*sealed_verifier),      client.client_id,
                                         sealed_secret, metadata->authorization_endpoint, metadata->token_endpoint};
  // Has to succeed before the URL is given out, because the callback can only find the integration
  // through this record.
  if (auto saved = queries::store_mcp_oauth_pending(state.db, row.id, pending); !saved) {
    return error_answer(saved.error());
  }
  // The inserted values are percent-encoded so that an & or = in them cannot split a parameter.
  // S256 tells the server that the challenge is a SHA-256 hash of the verifier.
  const std::string url =
      metadata->authorization_endpoint + "?response_type=code&client_id=" + common::percent_encode(client.client_id) +
      "&redirect_uri=" + common::percent_encode(redirect) + "&state=" + common::percent_encode(oauth_state) +
      "&code_challenge=" + common::percent_encode(challenge) + "&code_challenge_method=S256&scope=mcp:full";
  VLOG_INFO(kLogTarget, "MCP OAuth URL generated", {{"integration", row.id}});
  return json_answer(json{{"authUrl", url}});
}

}  // namespace vexo::server::handlers::integrations
