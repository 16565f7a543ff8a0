-- +goose Up
-- The task the agent is working on; NULL when none.
ALTER TABLE sessions ADD COLUMN active_task TEXT;

-- +goose Down
ALTER TABLE sessions DROP COLUMN active_task;
