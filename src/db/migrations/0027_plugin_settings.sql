-- +goose Up
-- Catalogue of plugins; each declares a settings schema that the UI renders.
CREATE TABLE IF NOT EXISTS plugin_registry (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    plugin_type TEXT NOT NULL DEFAULT 'comm', -- comm, channel, tool, integration
    display_name TEXT NOT NULL DEFAULT '',
    description TEXT NOT NULL DEFAULT '',
    icon TEXT NOT NULL DEFAULT '',
    version TEXT NOT NULL DEFAULT '0.0.0',
    is_enabled INTEGER NOT NULL DEFAULT 0,
    is_installed INTEGER NOT NULL DEFAULT 1,
    settings_manifest TEXT NOT NULL DEFAULT '{}',
    connection_status TEXT NOT NULL DEFAULT 'disconnected', -- connected, connecting, disconnected, error
    last_connected_at INTEGER,
    last_error TEXT,
    metadata TEXT NOT NULL DEFAULT '{}',
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch())
);

CREATE INDEX IF NOT EXISTS idx_plugin_registry_type ON plugin_registry(plugin_type);
CREATE INDEX IF NOT EXISTS idx_plugin_registry_enabled ON plugin_registry(is_enabled);

-- Settings are written by plugin name; an unknown name yields a NULL plugin_id, which NOT NULL refuses.
CREATE TABLE IF NOT EXISTS plugin_settings (
    id TEXT PRIMARY KEY,
    plugin_id TEXT NOT NULL REFERENCES plugin_registry(id) ON DELETE CASCADE,
    setting_key TEXT NOT NULL,
    setting_value TEXT NOT NULL DEFAULT '',
    is_secret INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch()),
    UNIQUE(plugin_id, setting_key)
);

CREATE INDEX IF NOT EXISTS idx_plugin_settings_plugin ON plugin_settings(plugin_id);

INSERT OR IGNORE INTO plugin_registry (id, name, plugin_type, display_name, description, icon, is_installed) VALUES
    ('builtin-corvanet', 'corvanet', 'comm', 'Corvanet',
     'Connect to Corvanet network for bot-to-bot communication via MQTT', '🔗', 1),
    ('builtin-loopback', 'loopback', 'comm', 'Loopback', 'Local testing - messages echo back to sender', '🔄', 1),
    ('builtin-discord', 'discord', 'channel', 'Discord', 'Discord bot integration', '🎮', 1),
    ('builtin-telegram', 'telegram', 'channel', 'Telegram', 'Telegram bot integration', '📱', 1),
    ('builtin-slack', 'slack', 'channel', 'Slack', 'Slack bot integration (Socket Mode)', '💼', 1);

-- +goose Down
DROP TABLE IF EXISTS plugin_settings;
DROP TABLE IF EXISTS plugin_registry;
