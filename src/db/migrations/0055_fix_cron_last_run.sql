-- +goose Up
-- last_run is text in UTC; rows that stored Unix seconds get the same instant as text.
UPDATE cron_jobs SET last_run = datetime(last_run, 'unixepoch') WHERE typeof(last_run) = 'integer';

-- +goose Down
-- Not reversible: the earlier values are not kept.
