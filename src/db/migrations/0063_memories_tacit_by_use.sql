-- +goose Up
-- A user's tacit memories, most used first and the older first among equals: the prompt's known facts read
-- them from here instead of sorting all of the user's memories.
CREATE INDEX IF NOT EXISTS idx_memories_tacit_use ON memories(user_id, access_count DESC, id) WHERE namespace LIKE 'tacit/%';

-- +goose Down
DROP INDEX IF EXISTS idx_memories_tacit_use;
