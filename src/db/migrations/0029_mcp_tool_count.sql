-- +goose Up
-- Number of tools found at the last connection.
ALTER TABLE mcp_integrations ADD COLUMN tool_count INTEGER DEFAULT 0;

-- +goose Down
ALTER TABLE mcp_integrations DROP COLUMN tool_count;
