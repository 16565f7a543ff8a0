/*
 * Carries an integration's OAuth sign-in through three database steps. store_mcp_oauth_pending
 * saves a state value with the data needed later, find_mcp_oauth_sign_in gets that data back by
 * the state, and complete_mcp_oauth stores the token and ends the pending sign-in. The state
 * column links the steps: the lookup works from the store until the completion clears it or
 * another store replaces it.
 */
#include "db/queries/mcp_oauth.hpp"

#include "db/queries/row_reader.hpp"

namespace vexo::db::queries {

namespace {

// Positions follow the SELECT in find_mcp_oauth_sign_in; reorder both together.
QueryResult<McpOAuthSignIn> mcp_oauth_sign_in_from_row(const Statement& row) {
  RowReader reader(row);
  McpOAuthSignIn sign_in;
  reader.get_at(0, sign_in.id);
  reader.get_at(1, sign_in.name);
  reader.get_at(2, sign_in.server_url);
  reader.get_at(3, sign_in.auth_type);
  reader.get_at(4, sign_in.pkce_verifier);
  reader.get_at(5, sign_in.client_id);
  reader.get_at(6, sign_in.client_secret);
  reader.get_at(7, sign_in.token_endpoint);
  return finish_row(reader, std::move(sign_in));
}

}  // namespace

// An integration holds one pending sign-in: starting a second overwrites the state of the first,
// which find_mcp_oauth_sign_in then no longer finds.
QueryResult<void> store_mcp_oauth_pending(const DbPool& pool, std::string_view integration_id,
                                          const McpOAuthPending& pending) {
  return execute(pool,
                 "UPDATE mcp_integrations SET oauth_state = ?1, oauth_pkce_verifier = ?2, oauth_client_id = ?3, "
                 "oauth_client_secret = ?4, oauth_authorization_endpoint = ?5, oauth_token_endpoint = ?6, "
                 "updated_at = unixepoch() WHERE id = ?7",
                 pending.state, pending.pkce_verifier, pending.client_id, pending.client_secret,
                 pending.authorization_endpoint, pending.token_endpoint, integration_id);
}

// A finished sign-in has a NULL oauth_state, which equals no value in SQL, so it cannot match
// here.
QueryResult<std::optional<McpOAuthSignIn>> find_mcp_oauth_sign_in(const DbPool& pool, std::string_view state) {
  return read_optional(pool,
                       "SELECT id, name, server_url, auth_type, oauth_pkce_verifier, oauth_client_id, "
                       "oauth_client_secret, oauth_token_endpoint FROM mcp_integrations WHERE oauth_state = ?1 LIMIT 1",
                       mcp_oauth_sign_in_from_row, state);
}

QueryResult<void> complete_mcp_oauth(const DbPool& pool, const McpOAuthToken& token) {
  auto conn = get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  // Immediate takes SQLite's write lock at the start, so a competing writer is met here, before
  // the old credential is deleted.
  auto transaction = conn->get().transaction(TransactionMode::Immediate);
  if (!transaction) return std::unexpected(database_error(transaction.error()));
  // The old row goes first so the integration ends with a single oauth_token; on a first sign-in
  // this deletes nothing and still succeeds.
  auto ran = execute_on(conn->get(),
                        "DELETE FROM mcp_integration_credentials WHERE integration_id = ?1 AND credential_type = ?2",
                        token.integration_id, "oauth_token");
  if (ran) {
    ran = execute_on(conn->get(),
                     "INSERT INTO mcp_integration_credentials (id, integration_id, credential_type, credential_value, "
                     "refresh_token, expires_at, scopes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                     token.id, token.integration_id, "oauth_token", token.credential_value, token.refresh_token,
                     token.expires_at, token.scopes);
  }
  // The client id, client secret and endpoints stay stored; only the state and the verifier are
  // cleared.
  if (ran) {
    ran = execute_on(conn->get(),
                     "UPDATE mcp_integrations SET oauth_state = NULL, oauth_pkce_verifier = NULL, "
                     "updated_at = unixepoch() WHERE id = ?1",
                     token.integration_id);
  }
  if (!ran) return ran;  // the guard rolls back
  if (auto committed = transaction->commit(); !committed) return std::unexpected(database_error(committed.error()));
  return {};
}

}  // namespace vexo::db::queries
