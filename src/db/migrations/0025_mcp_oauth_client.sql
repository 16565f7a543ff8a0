-- +goose Up
-- State of an OAuth sign-in to a remote MCP server (dynamic registration, PKCE, discovered endpoints).
ALTER TABLE mcp_integrations ADD COLUMN oauth_state TEXT;
ALTER TABLE mcp_integrations ADD COLUMN oauth_pkce_verifier TEXT;
ALTER TABLE mcp_integrations ADD COLUMN oauth_client_id TEXT;
ALTER TABLE mcp_integrations ADD COLUMN oauth_client_secret TEXT;
ALTER TABLE mcp_integrations ADD COLUMN oauth_authorization_endpoint TEXT;
ALTER TABLE mcp_integrations ADD COLUMN oauth_token_endpoint TEXT;
ALTER TABLE mcp_integrations ADD COLUMN oauth_registration_endpoint TEXT;

-- The OAuth callback finds its integration by state.
CREATE INDEX IF NOT EXISTS idx_mcp_integrations_oauth_state ON mcp_integrations(oauth_state);

-- +goose Down
DROP INDEX IF EXISTS idx_mcp_integrations_oauth_state;
ALTER TABLE mcp_integrations DROP COLUMN oauth_registration_endpoint;
ALTER TABLE mcp_integrations DROP COLUMN oauth_token_endpoint;
ALTER TABLE mcp_integrations DROP COLUMN oauth_authorization_endpoint;
ALTER TABLE mcp_integrations DROP COLUMN oauth_client_secret;
ALTER TABLE mcp_integrations DROP COLUMN oauth_client_id;
ALTER TABLE mcp_integrations DROP COLUMN oauth_pkce_verifier;
ALTER TABLE mcp_integrations DROP COLUMN oauth_state;
