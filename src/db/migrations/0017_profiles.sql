-- +goose Up
-- What the agent may know about the person it works for.
CREATE TABLE IF NOT EXISTS user_profiles (
    user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
    display_name TEXT,
    bio TEXT,
    location TEXT,
    timezone TEXT,
    occupation TEXT,
    interests TEXT, -- JSON array
    communication_style TEXT, -- formal, casual or adaptive
    goals TEXT,
    context TEXT,
    onboarding_completed INTEGER DEFAULT 0,
    onboarding_step TEXT,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

-- The agent's own identity: exactly one row.
CREATE TABLE IF NOT EXISTS agent_profile (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    name TEXT NOT NULL DEFAULT 'Vexo',
    personality_preset TEXT DEFAULT 'balanced',
    custom_personality TEXT,
    voice_style TEXT DEFAULT 'neutral',
    response_length TEXT DEFAULT 'adaptive',
    emoji_usage TEXT DEFAULT 'moderate',
    formality TEXT DEFAULT 'adaptive',
    proactivity TEXT DEFAULT 'moderate',
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

INSERT OR IGNORE INTO agent_profile (id, name, created_at, updated_at)
VALUES (1, 'Vexo', strftime('%s','now'), strftime('%s','now'));

CREATE TABLE IF NOT EXISTS personality_presets (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT,
    system_prompt TEXT NOT NULL,
    icon TEXT,
    display_order INTEGER DEFAULT 0
);

INSERT OR IGNORE INTO personality_presets (id, name, description, system_prompt, icon, display_order) VALUES
    ('balanced', 'Balanced', 'Friendly and capable assistant',
     'You are Vexo, a friendly and capable personal assistant who balances warmth with getting things done.', '🎯', 1),
    ('professional', 'Professional', 'Formal and business-focused',
     'You are Vexo, a professional assistant who communicates formally, precisely and with a focus on business outcomes.', '💼', 2),
    ('creative', 'Creative', 'Imaginative and expressive',
     'You are Vexo, a creative assistant who brings imagination, playfulness and fresh ideas to every conversation.', '🎨', 3),
    ('minimal', 'Minimal', 'Brief and efficient',
     'You are Vexo, a minimal assistant who answers briefly and efficiently without unnecessary words.', '⚡', 4),
    ('supportive', 'Supportive', 'Empathetic and encouraging',
     'You are Vexo, a supportive assistant who listens with empathy and encourages the user along the way.', '💚', 5);

-- +goose Down
DROP TABLE IF EXISTS personality_presets;
DROP TABLE IF EXISTS agent_profile;
DROP TABLE IF EXISTS user_profiles;
