-- +goose Up
-- Event the binding emits when it completes; empty or NULL for none.
ALTER TABLE role_workflows ADD COLUMN emit TEXT;

-- +goose Down
ALTER TABLE role_workflows DROP COLUMN emit;
