-- Workflow and role definitions live on disk; the rows point at their directory.
ALTER TABLE workflows ADD COLUMN pakt_path TEXT;
ALTER TABLE roles ADD COLUMN pakt_path TEXT;
