-- +goose Up
-- Message count at the last summary.
ALTER TABLE sessions ADD COLUMN last_summarized_count INTEGER DEFAULT 0;

-- +goose Down
ALTER TABLE sessions DROP COLUMN last_summarized_count;
