-- +goose Up
-- Several named sessions may share a scope; the session upsert conflicts on all three columns.
DROP INDEX IF EXISTS idx_sessions_scope;
CREATE UNIQUE INDEX idx_sessions_scope ON sessions(name, scope, scope_id);

-- +goose Down
DROP INDEX IF EXISTS idx_sessions_scope;
CREATE UNIQUE INDEX idx_sessions_scope ON sessions(scope, scope_id);
