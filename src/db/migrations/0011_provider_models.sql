-- +goose Up
CREATE TABLE IF NOT EXISTS provider_models (
    id TEXT PRIMARY KEY,
    profile_id TEXT NOT NULL REFERENCES auth_profiles(id) ON DELETE CASCADE,
    model_id TEXT NOT NULL,
    display_name TEXT NOT NULL,
    is_active INTEGER DEFAULT 0,
    is_default INTEGER DEFAULT 0,
    context_window INTEGER,
    input_price REAL,
    output_price REAL,
    capabilities TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    UNIQUE(profile_id, model_id)
);

CREATE INDEX IF NOT EXISTS idx_provider_models_profile ON provider_models(profile_id, is_active);
CREATE INDEX IF NOT EXISTS idx_provider_models_default ON provider_models(profile_id, is_default);

-- +goose Down
DROP TABLE IF EXISTS provider_models;
