-- +goose Up
ALTER TABLE sessions ADD COLUMN work_tasks TEXT;

-- +goose Down
ALTER TABLE sessions DROP COLUMN work_tasks;
