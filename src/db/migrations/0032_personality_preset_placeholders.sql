-- +goose Up
-- Prompts name the agent through the {name} placeholder, so a renamed agent keeps its personality.
UPDATE personality_presets
SET system_prompt = replace(system_prompt, 'You are Vexo,', 'You are {name},')
WHERE instr(system_prompt, 'You are Vexo,') > 0;

-- +goose Down
UPDATE personality_presets
SET system_prompt = replace(system_prompt, 'You are {name},', 'You are Vexo,')
WHERE instr(system_prompt, 'You are {name},') > 0;
