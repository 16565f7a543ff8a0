/*
 * Reads one user's preferences row and changes single columns of it. The read takes a pooled
 * connection of its own, while the writes run on a connection the caller holds, so the caller can
 * group them. Call ensure_user_preferences before set_user_preference for a user who may have no
 * row, because an UPDATE that matches nothing still succeeds.
 */
#include "db/queries/user_preferences.hpp"

#include <utility>

#include "db/queries/row_reader.hpp"
#include "db/queries/users.hpp"

namespace vexo::db::queries {
namespace {

// The indexes follow the SELECT list in get_user_preferences, where inapp_notifications comes
// last, after updated_at.
QueryResult<UserPreferencesRow> user_preferences_from_row(const Statement& row) {
  RowReader r(row);
  UserPreferencesRow out;
  r.get_at(0, out.user_id);
  r.get_at(1, out.email_notifications);
  r.get_at(2, out.marketing_emails);
  r.get_at(3, out.timezone);
  r.get_at(4, out.language);
  r.get_at(5, out.theme);
  r.get_at(6, out.updated_at);
  r.get_at(7, out.inapp_notifications);
  return finish_row(r, std::move(out));
}

// A column name cannot be a bound parameter, so each preference has its own full statement.
// Timezone leaves the switch for the final return; a new enumerator without a case would end up
// there too and write the timezone.
std::string_view user_preference_sql(TextPreference preference) {
  switch (preference) {
    case TextPreference::Theme:
      return "UPDATE user_preferences SET theme = ?1, updated_at = unixepoch() WHERE user_id = ?2";
    case TextPreference::Language:
      return "UPDATE user_preferences SET language = ?1, updated_at = unixepoch() WHERE user_id = ?2";
    case TextPreference::Timezone:
      break;
  }
  return "UPDATE user_preferences SET timezone = ?1, updated_at = unixepoch() WHERE user_id = ?2";
}

std::string_view user_preference_sql(SwitchPreference preference) {
  switch (preference) {
    case SwitchPreference::EmailNotifications:
      return "UPDATE user_preferences SET email_notifications = ?1, updated_at = unixepoch() WHERE user_id = ?2";
    case SwitchPreference::InappNotifications:
      break;
  }
  return "UPDATE user_preferences SET inapp_notifications = ?1, updated_at = unixepoch() WHERE user_id = ?2";
}

}  // namespace

QueryResult<std::optional<UserPreferencesRow>> get_user_preferences(const DbPool& pool) {
  return read_optional(pool,
                       "SELECT user_id, email_notifications, marketing_emails, timezone, language, theme, updated_at, "
                       "inapp_notifications FROM user_preferences WHERE user_id = " +
                           std::string(kFirstUserIdSql),
                       user_preferences_from_row);
}

QueryResult<void> ensure_user_preferences(Connection& conn, std::string_view user_id) {
  // An existing row keeps its values; a new one gets the table defaults.
  return execute_on(conn, "INSERT OR IGNORE INTO user_preferences (user_id) VALUES (?1)", user_id);
}

QueryResult<void> set_user_preference(Connection& conn, TextPreference preference, std::string_view value,
                                      std::string_view user_id) {
  // The value is ?1 and the user id ?2. Both are text, so swapping them would compile.
  return execute_on(conn, user_preference_sql(preference), value, user_id);
}

QueryResult<void> set_user_preference(Connection& conn, SwitchPreference preference, std::int64_t value,
                                      std::string_view user_id) {
  // The enum type selects the overload and thus the column set; the number is stored as given,
  // with no range check here.
  return execute_on(conn, user_preference_sql(preference), value, user_id);
}

}  // namespace vexo::db::queries
