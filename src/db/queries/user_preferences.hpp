#pragma once
// Typed statements on the local user's display and notification preferences (user_preferences).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/queries/run.hpp"

namespace vexo::db::queries {

// One row of user_preferences, in table order.
struct UserPreferencesRow {
  std::string user_id;
  std::int64_t email_notifications = 1;
  std::int64_t marketing_emails = 0;
  std::string timezone;
  std::string language;
  std::string theme;
  std::int64_t updated_at = 0;
  std::int64_t inapp_notifications = 1;
  bool operator==(const UserPreferencesRow&) const = default;
};

// The text preferences set_user_preference can change, one column each.
enum class TextPreference { Theme, Language, Timezone };
// The notification switches set_user_preference can change (1 on, 0 off).
enum class SwitchPreference { EmailNotifications, InappNotifications };

// The preferences of the installation's first user (the oldest account), absent when it has none.
QueryResult<std::optional<UserPreferencesRow>> get_user_preferences(const DbPool& pool);
// Creates the user's row with the defaults when it has none; on a connection the caller holds.
QueryResult<void> ensure_user_preferences(Connection& conn, std::string_view user_id);
// Sets one text preference of a user and stamps updated_at, on a connection the caller holds.
QueryResult<void> set_user_preference(Connection& conn, TextPreference preference, std::string_view value,
                                      std::string_view user_id);
// Sets one notification switch of a user and stamps updated_at, on a connection the caller holds.
QueryResult<void> set_user_preference(Connection& conn, SwitchPreference preference, std::int64_t value,
                                      std::string_view user_id);

}  // namespace vexo::db::queries
