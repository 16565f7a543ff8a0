-- +goose Up
-- Empty means no quiet hours.
ALTER TABLE agent_profile ADD COLUMN quiet_hours_start TEXT NOT NULL DEFAULT '';
ALTER TABLE agent_profile ADD COLUMN quiet_hours_end TEXT NOT NULL DEFAULT '';

-- +goose Down
ALTER TABLE agent_profile DROP COLUMN quiet_hours_end;
ALTER TABLE agent_profile DROP COLUMN quiet_hours_start;
