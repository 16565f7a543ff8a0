-- +goose Up
-- Memories belong to a user; the empty string means no user.
ALTER TABLE memories ADD COLUMN user_id TEXT NOT NULL DEFAULT '';
CREATE INDEX IF NOT EXISTS idx_memories_user_id ON memories(user_id);

-- The old two-column uniqueness is a table constraint, not an index: dropping it needs the rebuild of the
-- next migrations. The three-column index is what upserts name as their conflict target.
DROP INDEX IF EXISTS memories_namespace_key;
CREATE UNIQUE INDEX IF NOT EXISTS idx_memories_namespace_key_user ON memories(namespace, key, user_id);

ALTER TABLE memory_chunks ADD COLUMN user_id TEXT NOT NULL DEFAULT '';
CREATE INDEX IF NOT EXISTS idx_memory_chunks_user_id ON memory_chunks(user_id);

-- +goose Down
DROP INDEX IF EXISTS idx_memory_chunks_user_id;
ALTER TABLE memory_chunks DROP COLUMN user_id;
DROP INDEX IF EXISTS idx_memories_namespace_key_user;
DROP INDEX IF EXISTS idx_memories_user_id;
ALTER TABLE memories DROP COLUMN user_id;
