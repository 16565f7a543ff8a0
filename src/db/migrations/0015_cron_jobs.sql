-- +goose Up
-- Databases that already have the scheduler tables keep them as they are.
CREATE TABLE IF NOT EXISTS cron_jobs (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    schedule TEXT NOT NULL,
    command TEXT NOT NULL DEFAULT '',
    task_type TEXT NOT NULL DEFAULT 'bash',
    message TEXT DEFAULT '',
    deliver TEXT DEFAULT '',
    enabled INTEGER DEFAULT 1,
    last_run DATETIME,
    run_count INTEGER DEFAULT 0,
    last_error TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS cron_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    job_id INTEGER NOT NULL REFERENCES cron_jobs(id) ON DELETE CASCADE,
    started_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    finished_at DATETIME,
    success INTEGER,
    output TEXT,
    error TEXT
);

CREATE INDEX IF NOT EXISTS idx_cron_history_job_id ON cron_history(job_id);
CREATE INDEX IF NOT EXISTS idx_cron_history_started_at ON cron_history(started_at);

-- +goose Down
DROP INDEX IF EXISTS idx_cron_history_started_at;
DROP INDEX IF EXISTS idx_cron_history_job_id;
