#pragma once
// Typed queries of an integration's OAuth sign-in: the pending sign-in columns of mcp_integrations and the
// "oauth_token" credential that completes it. Secrets arrive here already encrypted.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "db/queries/run.hpp"

namespace vexo::db::queries {

// What the authorization-URL route stores for the callback to read back.
struct McpOAuthPending {
  std::string state;
  std::string pkce_verifier;  // encrypted
  std::string client_id;
  std::optional<std::string> client_secret;  // encrypted
  std::string authorization_endpoint;
  std::string token_endpoint;
};

// The integration a callback's state names, with its pending sign-in columns.
struct McpOAuthSignIn {
  std::string id;
  std::string name;
  std::optional<std::string> server_url;
  std::string auth_type;
  std::optional<std::string> pkce_verifier;  // encrypted
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;  // encrypted
  std::optional<std::string> token_endpoint;
};

// The credential row a completed sign-in stores.
struct McpOAuthToken {
  std::string id;  // a new UUID
  std::string integration_id;
  std::string credential_value;              // encrypted access token
  std::optional<std::string> refresh_token;  // encrypted
  std::optional<std::int64_t> expires_at;
  std::optional<std::string> scopes;
};

// Replaces the six pending sign-in columns (and stamps updated_at).
QueryResult<void> store_mcp_oauth_pending(const DbPool& pool, std::string_view integration_id,
                                          const McpOAuthPending& pending);
// The first integration whose pending state equals the value, or nothing.
QueryResult<std::optional<McpOAuthSignIn>> find_mcp_oauth_sign_in(const DbPool& pool, std::string_view state);
// In one transaction: replaces the integration's "oauth_token" credential and clears its state and verifier.
// On failure nothing has changed.
QueryResult<void> complete_mcp_oauth(const DbPool& pool, const McpOAuthToken& token);

}  // namespace vexo::db::queries
