-- +goose Up
ALTER TABLE sessions ADD COLUMN send_policy TEXT DEFAULT 'allow'; -- allow, deny
ALTER TABLE sessions ADD COLUMN model_override TEXT;
ALTER TABLE sessions ADD COLUMN provider_override TEXT;
ALTER TABLE sessions ADD COLUMN auth_profile_override TEXT;
ALTER TABLE sessions ADD COLUMN auth_profile_override_source TEXT; -- auto, user
ALTER TABLE sessions ADD COLUMN verbose_level TEXT; -- on, off
ALTER TABLE sessions ADD COLUMN custom_label TEXT;

-- +goose Down
ALTER TABLE sessions DROP COLUMN custom_label;
ALTER TABLE sessions DROP COLUMN verbose_level;
ALTER TABLE sessions DROP COLUMN auth_profile_override_source;
ALTER TABLE sessions DROP COLUMN auth_profile_override;
ALTER TABLE sessions DROP COLUMN provider_override;
ALTER TABLE sessions DROP COLUMN model_override;
ALTER TABLE sessions DROP COLUMN send_policy;
