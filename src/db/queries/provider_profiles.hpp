#pragma once
// Provider credential profiles (table auth_profiles): one credential for one model provider, web-search
// provider or the cloud account. Several profiles of a provider are ranked by credential kind, priority and
// recency; active_auth_profiles returns the usable ones best first and callers take the first.
//
// api_key holds the credential (API key, token or access token) exactly as the caller gives it; this layer
// neither transforms nor checks it, and never logs it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "db/queries/run.hpp"
#include "db/sqlite.hpp"

namespace vexo::db::queries {

// One row of auth_profiles, fields in column order. Integers are passed on as stored.
struct AuthProfile {
  std::string id;
  std::string name;
  std::string provider;
  std::string api_key;
  std::optional<std::string> model;
  std::optional<std::string> base_url;
  std::optional<std::int64_t> priority;
  std::optional<std::int64_t> is_active;  // 1 active, 0 off
  std::optional<std::int64_t> cooldown_until;
  std::optional<std::int64_t> last_used_at;
  std::optional<std::int64_t> usage_count;
  std::optional<std::int64_t> error_count;
  std::optional<std::string> metadata;  // JSON object, kept unparsed
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::string> auth_type;  // "oauth", "token" or "api_key"

  bool operator==(const AuthProfile&) const = default;
};

// Maps the current row by column name (ASCII case-insensitive, first match), failing on the first bad field.
QueryResult<AuthProfile> auth_profile_from_row(const Statement& row);

// Inserts a new, always active profile and returns the stored row. An absent auth_type stores NULL.
QueryResult<AuthProfile> create_auth_profile(const DbPool& pool, std::string_view id, std::string_view name,
                                             std::string_view provider, std::string_view api_key,
                                             std::optional<std::string_view> model,
                                             std::optional<std::string_view> base_url, std::int64_t priority,
                                             std::optional<std::string_view> auth_type,
                                             std::optional<std::string_view> metadata);

// The profile with this id, or nothing.
QueryResult<std::optional<AuthProfile>> get_auth_profile(const DbPool& pool, std::string_view id);

// Every profile, by provider (byte-wise) and then priority, highest first.
QueryResult<std::vector<AuthProfile>> list_auth_profiles(const DbPool& pool);

// The usable profiles of one provider (exact match), best first: active, not cooling down, then oauth before
// token before the rest, priority descending, least recently used first, fewest errors first.
QueryResult<std::vector<AuthProfile>> active_auth_profiles(const DbPool& pool, std::string_view provider);

// Switches a profile on (1) or off (0).
QueryResult<void> set_auth_profile_active(const DbPool& pool, std::string_view id, std::int64_t is_active);

// Removes a profile; an unknown id changes nothing.
QueryResult<void> delete_auth_profile(const DbPool& pool, std::string_view id);

// Replaces name, api_key, model, base_url, priority, auth_type and metadata (absent optionals store NULL).
QueryResult<void> update_auth_profile(const DbPool& pool, std::string_view id, std::string_view name,
                                      std::string_view api_key, std::optional<std::string_view> model,
                                      std::optional<std::string_view> base_url, std::int64_t priority,
                                      std::optional<std::string_view> auth_type,
                                      std::optional<std::string_view> metadata);

// Replaces only api_key and metadata (an absent metadata stores NULL): the secrets, in the form the caller gives.
QueryResult<void> update_auth_profile_secrets(const DbPool& pool, std::string_view id, std::string_view api_key,
                                              std::optional<std::string_view> metadata);

}  // namespace vexo::db::queries
