-- +goose Up
-- Long-running agent work, recorded so that it can be resumed after a restart.
CREATE TABLE IF NOT EXISTS pending_tasks (
    id TEXT PRIMARY KEY,
    task_type TEXT NOT NULL, -- subagent, run, cron_agent
    status TEXT NOT NULL DEFAULT 'pending', -- pending, running, completed, failed, cancelled
    session_key TEXT NOT NULL,
    user_id TEXT,
    prompt TEXT NOT NULL,
    system_prompt TEXT,
    description TEXT,
    lane TEXT DEFAULT 'main', -- main, cron, subagent
    priority INTEGER DEFAULT 0,
    attempts INTEGER DEFAULT 0,
    max_attempts INTEGER DEFAULT 3,
    last_error TEXT,
    created_at INTEGER NOT NULL,
    started_at INTEGER,
    completed_at INTEGER,
    parent_task_id TEXT REFERENCES pending_tasks(id) ON DELETE SET NULL
);

CREATE INDEX IF NOT EXISTS idx_pending_tasks_status ON pending_tasks(status);
CREATE INDEX IF NOT EXISTS idx_pending_tasks_lane ON pending_tasks(lane, status);
CREATE INDEX IF NOT EXISTS idx_pending_tasks_user ON pending_tasks(user_id, status);
CREATE INDEX IF NOT EXISTS idx_pending_tasks_parent ON pending_tasks(parent_task_id);

-- +goose Down
DROP TABLE IF EXISTS pending_tasks;
