-- +goose Up
-- Last message already indexed for transcript search.
ALTER TABLE sessions ADD COLUMN last_embedded_message_id INTEGER DEFAULT 0;

-- +goose Down
ALTER TABLE sessions DROP COLUMN last_embedded_message_id;
