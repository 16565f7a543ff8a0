-- +goose Up
ALTER TABLE agent_profile ADD COLUMN emoji TEXT DEFAULT '';
ALTER TABLE agent_profile ADD COLUMN creature TEXT DEFAULT '';
ALTER TABLE agent_profile ADD COLUMN vibe TEXT DEFAULT '';
ALTER TABLE agent_profile ADD COLUMN avatar TEXT DEFAULT '';
ALTER TABLE agent_profile ADD COLUMN agent_rules TEXT DEFAULT '';
ALTER TABLE agent_profile ADD COLUMN tool_notes TEXT DEFAULT '';

-- +goose Down
ALTER TABLE agent_profile DROP COLUMN tool_notes;
ALTER TABLE agent_profile DROP COLUMN agent_rules;
ALTER TABLE agent_profile DROP COLUMN avatar;
ALTER TABLE agent_profile DROP COLUMN vibe;
ALTER TABLE agent_profile DROP COLUMN creature;
ALTER TABLE agent_profile DROP COLUMN emoji;
