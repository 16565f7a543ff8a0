/*
 * Ties each notification operation to one SQL statement and hands it to the shared run helpers
 * with the values in placeholder order. The insert and the list return whole rows through
 * notification_from_row, while the updates and the delete report only success or an error.
 * SQLite's clock supplies created_at and read_at, so callers never pass a time.
 */
#include "db/queries/notifications.hpp"

#include "db/queries/row_reader.hpp"

namespace vexo::db::queries {

// The get calls are not checked one by one; finish_row reads the outcome from the reader and gives
// either the filled struct or the error.
QueryResult<Notification> notification_from_row(const Statement& row) {
  RowReader r(row);
  Notification n;
  r.get("id", n.id);
  r.get("user_id", n.user_id);
  r.get("type", n.type);
  r.get("title", n.title);
  r.get("body", n.body);
  r.get("action_url", n.action_url);
  r.get("icon", n.icon);
  r.get("read_at", n.read_at);
  r.get("created_at", n.created_at);
  return finish_row(r, std::move(n));
}

QueryResult<Notification> create_notification(const DbPool& pool, std::string_view id, std::string_view user_id,
                                              std::string_view type, std::string_view title,
                                              std::optional<std::string_view> body,
                                              std::optional<std::string_view> action_url,
                                              std::optional<std::string_view> icon) {
  // RETURNING hands back the row as stored, with the created_at the database set, without a second
  // query. read_at is left out of the insert, so it takes the column's default.
  return read_one(pool,
                  "INSERT INTO notifications (id, user_id, type, title, body, action_url, icon, created_at) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, strftime('%s', 'now')) "
                  "RETURNING id, user_id, type, title, body, action_url, icon, read_at, created_at",
                  notification_from_row, id, user_id, type, title, body, action_url, icon);
}

QueryResult<std::vector<Notification>> list_notifications(const DbPool& pool, std::string_view user_id,
                                                          std::int64_t limit, std::int64_t offset) {
  // With limit 20 and offset 40 this gives rows 41 to 60 of the newest-first order.
  return read_list(pool,
                   "SELECT id, user_id, type, title, body, action_url, icon, read_at, created_at "
                   "FROM notifications WHERE user_id = ?1 ORDER BY created_at DESC LIMIT ?2 OFFSET ?3",
                   notification_from_row, user_id, limit, offset);
}

QueryResult<std::int64_t> count_unread_notifications(const DbPool& pool, std::string_view user_id) {
  // COUNT(*) without GROUP BY yields one row even for a user with no notifications, so the
  // fallback to 0 only unwraps the optional.
  auto count = query_optional(
      pool, "SELECT COUNT(*) FROM notifications WHERE user_id = ?1 AND read_at IS NULL",
      [](const Statement& row) { return row.column_int64(0); }, user_id);
  if (!count) return std::unexpected(count.error());
  return count->value_or(0);
}

QueryResult<void> mark_notification_read(const DbPool& pool, std::string_view id, std::string_view user_id) {
  // The void result does not tell whether a row matched.
  return execute(pool, "UPDATE notifications SET read_at = strftime('%s', 'now') WHERE id = ?1 AND user_id = ?2", id,
                 user_id);
}

QueryResult<void> mark_all_notifications_read(const DbPool& pool, std::string_view user_id) {
  return execute(
      pool, "UPDATE notifications SET read_at = strftime('%s', 'now') WHERE user_id = ?1 AND read_at IS NULL", user_id);
}

QueryResult<void> delete_notification(const DbPool& pool, std::string_view id, std::string_view user_id) {
  return execute(pool, "DELETE FROM notifications WHERE id = ?1 AND user_id = ?2", id, user_id);
}

}  // namespace vexo::db::queries
