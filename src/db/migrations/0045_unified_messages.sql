-- +goose Up
-- One message store: session messages move into chat_messages, keyed by the session's name.
ALTER TABLE chat_messages ADD COLUMN tool_calls TEXT;
ALTER TABLE chat_messages ADD COLUMN tool_results TEXT;
ALTER TABLE chat_messages ADD COLUMN token_estimate INTEGER;

-- Every named session gets its conversation row.
INSERT OR IGNORE INTO chats (id, title, created_at, updated_at)
SELECT s.name, 'Session: ' || s.name, s.created_at, s.updated_at
FROM sessions s
WHERE s.name IS NOT NULL AND s.name != ''
  AND NOT EXISTS (SELECT 1 FROM chats c WHERE c.id = s.name)
ORDER BY s.created_at, s.rowid;

-- Messages already present (same chat, role, content and time) are not copied twice; OR IGNORE also
-- skips roles that the CHECK of chat_messages refuses. Moved rows carry the UTC date of their time.
INSERT OR IGNORE INTO chat_messages
    (id, chat_id, role, content, metadata, tool_calls, tool_results, token_estimate, created_at, day_marker)
SELECT hex(randomblob(16)), s.name, sm.role, COALESCE(sm.content, ''), NULL,
       sm.tool_calls, sm.tool_results, sm.token_estimate, sm.created_at, date(sm.created_at, 'unixepoch')
FROM session_messages sm
JOIN sessions s ON s.id = sm.session_id
WHERE s.name IS NOT NULL AND s.name != ''
  AND NOT EXISTS (
      SELECT 1 FROM chat_messages cm
      WHERE cm.chat_id = s.name
        AND cm.role = sm.role
        AND cm.content = COALESCE(sm.content, '')
        AND cm.created_at = sm.created_at)
ORDER BY sm.id;

DROP TABLE session_messages;

-- +goose Down
-- Not reversible: the earlier form cannot be restored without losing rows written since.
