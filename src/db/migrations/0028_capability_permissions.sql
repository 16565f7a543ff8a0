-- +goose Up
ALTER TABLE user_profiles ADD COLUMN tool_permissions TEXT DEFAULT '{}'; -- JSON object of capability permissions
ALTER TABLE user_profiles ADD COLUMN terms_accepted_at INTEGER;

-- +goose Down
ALTER TABLE user_profiles DROP COLUMN terms_accepted_at;
ALTER TABLE user_profiles DROP COLUMN tool_permissions;
