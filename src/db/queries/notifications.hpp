#pragma once
// In-app notifications of one user (table notifications). Every statement that names a notification by id
// also requires the user id to match, so one user can never read, mark or delete another's notification.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "db/queries/run.hpp"
#include "db/sqlite.hpp"

namespace vexo::db::queries {

// One row of notifications, fields in column order.
struct Notification {
  std::string id;
  std::string user_id;
  std::string type;  // e.g. "info"
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> action_url;
  std::optional<std::string> icon;
  std::optional<std::int64_t> read_at;  // Unix seconds; absent while unread
  std::int64_t created_at = 0;

  bool operator==(const Notification&) const = default;
};

// Maps the current row by column name (ASCII case-insensitive, first match), failing on the first bad field.
QueryResult<Notification> notification_from_row(const Statement& row);

// Files an unread notification and returns the stored row. An unknown user or a taken id fails.
QueryResult<Notification> create_notification(const DbPool& pool, std::string_view id, std::string_view user_id,
                                              std::string_view type, std::string_view title,
                                              std::optional<std::string_view> body,
                                              std::optional<std::string_view> action_url,
                                              std::optional<std::string_view> icon);

// A page of the user's notifications, read and unread, newest first.
QueryResult<std::vector<Notification>> list_notifications(const DbPool& pool, std::string_view user_id,
                                                          std::int64_t limit, std::int64_t offset);

// How many of the user's notifications are unread.
QueryResult<std::int64_t> count_unread_notifications(const DbPool& pool, std::string_view user_id);

// Stamps read_at now (again, if it was read before) on the user's notification with this id.
QueryResult<void> mark_notification_read(const DbPool& pool, std::string_view id, std::string_view user_id);

// Stamps read_at now on every unread notification of the user; earlier read times stay.
QueryResult<void> mark_all_notifications_read(const DbPool& pool, std::string_view user_id);

// Deletes the user's notification with this id.
QueryResult<void> delete_notification(const DbPool& pool, std::string_view id, std::string_view user_id);

}  // namespace vexo::db::queries
