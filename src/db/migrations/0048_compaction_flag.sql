-- +goose Up
-- 1 once the message has been folded into a compaction summary.
ALTER TABLE chat_messages ADD COLUMN is_compacted INTEGER DEFAULT 0;

-- +goose Down
ALTER TABLE chat_messages DROP COLUMN is_compacted;
