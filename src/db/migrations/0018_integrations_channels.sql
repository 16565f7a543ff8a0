-- +goose Up
-- Remote MCP servers the agent connects to.
CREATE TABLE IF NOT EXISTS mcp_integrations (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    server_type TEXT NOT NULL, -- notion, github, linear, slack, custom
    server_url TEXT,
    auth_type TEXT NOT NULL DEFAULT 'api_key', -- api_key, oauth, none
    is_enabled INTEGER DEFAULT 1,
    connection_status TEXT DEFAULT 'disconnected', -- connected, disconnected, error
    last_connected_at INTEGER,
    last_error TEXT,
    metadata TEXT,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch())
);

CREATE INDEX IF NOT EXISTS idx_mcp_integrations_type ON mcp_integrations(server_type);
CREATE INDEX IF NOT EXISTS idx_mcp_integrations_enabled ON mcp_integrations(is_enabled);

-- Several credentials of one type may exist; the one with the highest rowid counts.
CREATE TABLE IF NOT EXISTS mcp_integration_credentials (
    id TEXT PRIMARY KEY,
    integration_id TEXT NOT NULL REFERENCES mcp_integrations(id) ON DELETE CASCADE,
    credential_type TEXT NOT NULL, -- api_key, oauth_token
    credential_value TEXT NOT NULL,
    refresh_token TEXT,
    expires_at INTEGER,
    scopes TEXT,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch())
);

CREATE INDEX IF NOT EXISTS idx_mcp_creds_integration ON mcp_integration_credentials(integration_id);

-- Well-known MCP servers and how to authenticate to them.
CREATE TABLE IF NOT EXISTS mcp_server_registry (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT,
    icon TEXT,
    auth_type TEXT NOT NULL,
    oauth_authorize_url TEXT,
    oauth_token_url TEXT,
    oauth_scopes TEXT,
    api_key_url TEXT,
    api_key_placeholder TEXT,
    default_server_url TEXT,
    is_builtin INTEGER DEFAULT 0,
    display_order INTEGER DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (unixepoch())
);

INSERT OR IGNORE INTO mcp_server_registry
    (id, name, description, icon, auth_type, api_key_url, api_key_placeholder, is_builtin, display_order) VALUES
    ('notion', 'Notion', 'Connect to your Notion workspace', '📝', 'api_key',
     'https://www.notion.so/my-integrations', 'secret_...', 0, 1),
    ('github', 'GitHub', 'Access GitHub repositories and issues', '🐙', 'oauth',
     'https://github.com/settings/tokens', 'ghp_...', 0, 2),
    ('linear', 'Linear', 'Manage Linear issues and projects', '📊', 'api_key',
     'https://linear.app/settings/api', 'lin_api_...', 0, 3),
    ('slack', 'Slack', 'Connect to Slack workspaces', '💬', 'oauth', NULL, NULL, 0, 4),
    ('filesystem', 'File System', 'Access local files', '📁', 'none', NULL, NULL, 1, 5),
    ('memory', 'Memory', 'Persistent memory storage', '🧠', 'none', NULL, NULL, 1, 6);

-- Chat-bot channels configured by the user.
CREATE TABLE IF NOT EXISTS channels (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    channel_type TEXT NOT NULL, -- telegram, discord, slack
    is_enabled INTEGER DEFAULT 1,
    connection_status TEXT DEFAULT 'disconnected', -- connected, connecting, disconnected, error
    last_connected_at INTEGER,
    last_error TEXT,
    message_count INTEGER DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch())
);

CREATE INDEX IF NOT EXISTS idx_channels_type ON channels(channel_type);
CREATE INDEX IF NOT EXISTS idx_channels_enabled ON channels(is_enabled);

-- Secrets of a channel (bot token, API key, webhook secret).
CREATE TABLE IF NOT EXISTS channel_credentials (
    id TEXT PRIMARY KEY,
    channel_id TEXT NOT NULL REFERENCES channels(id) ON DELETE CASCADE,
    credential_key TEXT NOT NULL,
    credential_value TEXT NOT NULL,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch()),
    UNIQUE(channel_id, credential_key)
);

CREATE INDEX IF NOT EXISTS idx_channel_creds_channel ON channel_credentials(channel_id);

CREATE TABLE IF NOT EXISTS channel_config (
    id TEXT PRIMARY KEY,
    channel_id TEXT NOT NULL REFERENCES channels(id) ON DELETE CASCADE,
    config_key TEXT NOT NULL,
    config_value TEXT NOT NULL,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch()),
    UNIQUE(channel_id, config_key)
);

CREATE INDEX IF NOT EXISTS idx_channel_config_channel ON channel_config(channel_id);

CREATE TABLE IF NOT EXISTS channel_registry (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT,
    icon TEXT,
    setup_instructions TEXT,
    required_credentials TEXT, -- JSON array of credential keys
    optional_credentials TEXT, -- JSON array of credential keys
    display_order INTEGER DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (unixepoch())
);

-- The instructions separate their steps with a literal backslash-n, which the UI turns into line breaks.
INSERT OR IGNORE INTO channel_registry
    (id, name, description, icon, setup_instructions, required_credentials, optional_credentials, display_order) VALUES
    ('telegram', 'Telegram', 'Connect via Telegram bot', '📱',
     '1. Talk to @BotFather on Telegram\n2. Create a new bot with /newbot\n3. Copy the bot token',
     '["bot_token"]', '["allowed_users"]', 1),
    ('discord', 'Discord', 'Connect via Discord bot', '🎮',
     '1. Go to the Discord Developer Portal\n2. Create a new application and add a bot\n3. Copy the bot token',
     '["bot_token"]', '["guild_id","channel_id"]', 2),
    ('slack', 'Slack', 'Connect via Slack app', '💼',
     '1. Create a Slack app at api.slack.com\n2. Enable Socket Mode\n3. Copy the App Token and Bot Token',
     '["app_token","bot_token"]', '["channel_id"]', 3);

-- +goose Down
DROP TABLE IF EXISTS channel_registry;
DROP TABLE IF EXISTS channel_config;
DROP TABLE IF EXISTS channel_credentials;
DROP TABLE IF EXISTS channels;
DROP TABLE IF EXISTS mcp_server_registry;
DROP TABLE IF EXISTS mcp_integration_credentials;
DROP TABLE IF EXISTS mcp_integrations;
