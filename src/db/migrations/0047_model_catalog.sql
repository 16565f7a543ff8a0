-- +goose Up
-- provider_models becomes the global model catalogue: one row per provider and model, no link to a
-- credential profile. Old rows keep their profile id as provider.
CREATE TABLE provider_models_new (
    id TEXT PRIMARY KEY,
    provider TEXT NOT NULL,
    model_id TEXT NOT NULL,
    display_name TEXT NOT NULL,
    is_active INTEGER DEFAULT 1,
    is_default INTEGER DEFAULT 0,
    context_window INTEGER,
    input_price REAL,
    output_price REAL,
    capabilities TEXT, -- JSON array
    kind TEXT, -- JSON array of kinds such as fast, smart, code
    preferred INTEGER DEFAULT 0,
    seeded_version TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    UNIQUE(provider, model_id)
);

INSERT INTO provider_models_new
    (id, provider, model_id, display_name, is_active, is_default, context_window, input_price, output_price,
     capabilities, created_at, updated_at)
SELECT id, profile_id, model_id, display_name, is_active, is_default, context_window, input_price, output_price,
       capabilities, created_at, updated_at
FROM provider_models;

DROP TABLE provider_models;
ALTER TABLE provider_models_new RENAME TO provider_models;

CREATE INDEX IF NOT EXISTS idx_provider_models_provider ON provider_models(provider, is_active);
CREATE INDEX IF NOT EXISTS idx_provider_models_default ON provider_models(provider, is_default);

-- +goose Down
-- Not reversible: the earlier form cannot be restored without losing rows written since.
