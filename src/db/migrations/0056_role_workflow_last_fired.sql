-- When a role binding last fired (free text).
ALTER TABLE role_workflows ADD COLUMN last_fired TEXT;
