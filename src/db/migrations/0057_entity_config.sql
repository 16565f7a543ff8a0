-- Overrides for one entity (the main agent, a role or a channel); NULL in an override column inherits.
CREATE TABLE IF NOT EXISTS entity_config (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    entity_type TEXT NOT NULL CHECK (entity_type IN ('main', 'role', 'channel')),
    entity_id TEXT NOT NULL,
    heartbeat_enabled INTEGER,
    heartbeat_interval_minutes INTEGER,
    heartbeat_content TEXT,
    heartbeat_window_start TEXT, -- HH:MM
    heartbeat_window_end TEXT, -- HH:MM
    permissions TEXT, -- JSON object of capability switches
    resource_grants TEXT, -- JSON object: resource -> allow, deny or inherit
    model_preference TEXT,
    personality_snippet TEXT,
    created_at INTEGER NOT NULL DEFAULT (unixepoch()),
    updated_at INTEGER NOT NULL DEFAULT (unixepoch()),
    UNIQUE(entity_type, entity_id)
);

INSERT OR IGNORE INTO entity_config (entity_type, entity_id) VALUES ('main', 'main');
