-- +goose Up
-- A partial index cannot be the target of ON CONFLICT(user_id); NULLs stay distinct in a full one.
DROP INDEX IF EXISTS idx_chats_user_companion;
CREATE UNIQUE INDEX IF NOT EXISTS idx_chats_user_id ON chats(user_id);

-- +goose Down
DROP INDEX IF EXISTS idx_chats_user_id;
CREATE UNIQUE INDEX IF NOT EXISTS idx_chats_user_companion ON chats(user_id) WHERE user_id IS NOT NULL;
