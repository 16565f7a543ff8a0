-- Final output of a run.
ALTER TABLE workflow_runs ADD COLUMN output TEXT;
