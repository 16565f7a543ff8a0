#pragma once
// What the agent knows about its human (table user_profiles, one row per user). The installation has one
// human, the first user, so the profile read takes that account's row; writes are keyed by user and create
// the row first when it is missing. The statements of one write run one after another on one connection without
// a surrounding transaction: when a later one fails, the earlier ones stay applied and the error is returned.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "db/queries/run.hpp"
#include "db/sqlite.hpp"

namespace vexo::db::queries {

// One row of user_profiles, fields in the order of the select list.
struct UserProfile {
  std::string user_id{};
  std::optional<std::string> display_name = std::nullopt;
  std::optional<std::string> bio = std::nullopt;
  std::optional<std::string> location = std::nullopt;
  std::optional<std::string> timezone = std::nullopt;
  std::optional<std::string> occupation = std::nullopt;
  std::optional<std::string> interests = std::nullopt;  // a JSON array as text
  std::optional<std::string> communication_style = std::nullopt;
  std::optional<std::string> goals = std::nullopt;
  std::optional<std::string> context = std::nullopt;  // free-form context for the agent
  std::optional<std::int64_t> onboarding_completed = std::nullopt;
  std::optional<std::string> onboarding_step = std::nullopt;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::string> tool_permissions = std::nullopt;  // a JSON object as text
  std::optional<std::int64_t> terms_accepted_at = std::nullopt;

  bool operator==(const UserProfile&) const = default;
};

// The fields update_user_profile may change; an absent value leaves its column alone.
struct UserProfileUpdate {
  std::optional<std::string> display_name = std::nullopt;
  std::optional<std::string> bio = std::nullopt;
  std::optional<std::string> location = std::nullopt;
  std::optional<std::string> timezone = std::nullopt;
  std::optional<std::string> occupation = std::nullopt;
  std::optional<std::string> interests = std::nullopt;
  std::optional<std::string> communication_style = std::nullopt;
  std::optional<std::string> goals = std::nullopt;
  std::optional<std::string> context = std::nullopt;
};

// Maps the current row by position (the select list's order), failing on the first bad field.
QueryResult<UserProfile> user_profile_from_row(const Statement& row);

// The profile of the installation's first user (the oldest account, as ensure_local_user takes it), or
// nothing when it has none.
QueryResult<std::optional<UserProfile>> get_user_profile(const DbPool& pool);

// Creates the user's empty profile when missing; an existing one is never changed. An unknown user fails.
QueryResult<void> ensure_user_profile(const DbPool& pool, std::string_view user_id);

// Ensures the row, then writes each present field with its own statement, each refreshing updated_at.
QueryResult<void> update_user_profile(const DbPool& pool, std::string_view user_id, const UserProfileUpdate& update);

// Ensures the row, then sets the onboarding flag (1 or 0).
QueryResult<void> set_onboarding_completed(const DbPool& pool, std::string_view user_id, bool completed);

// Ensures the row, then stores the permissions text unchanged.
QueryResult<void> set_tool_permissions(const DbPool& pool, std::string_view user_id, std::string_view permissions);

// Ensures the row, then stamps terms_accepted_at now (again on a repeat).
QueryResult<void> accept_terms(const DbPool& pool, std::string_view user_id);

}  // namespace vexo::db::queries
