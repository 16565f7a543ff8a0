-- +goose Up
ALTER TABLE sessions ADD COLUMN compaction_count INTEGER DEFAULT 0;
ALTER TABLE sessions ADD COLUMN memory_flush_at INTEGER;
-- Equal to compaction_count once the memory flush of the current compaction cycle has run.
ALTER TABLE sessions ADD COLUMN memory_flush_compaction_count INTEGER;

-- +goose Down
ALTER TABLE sessions DROP COLUMN memory_flush_compaction_count;
ALTER TABLE sessions DROP COLUMN memory_flush_at;
ALTER TABLE sessions DROP COLUMN compaction_count;
