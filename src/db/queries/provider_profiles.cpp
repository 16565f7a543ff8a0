/*
 * Each function hands one SQL statement to a pool helper, with the trailing arguments bound to ?1,
 * ?2 and so on in the order given. Every row that comes back, from a SELECT or from the INSERT's
 * RETURNING, passes through auth_profile_from_row, so a profile is decoded in one place.
 * Timestamps come from SQLite's unixepoch(), in whole seconds, and the cooldown test uses that
 * same clock.
 */
#include "db/queries/provider_profiles.hpp"

#include "db/queries/row_reader.hpp"

namespace vexo::db::queries {
namespace {

// Must name every column auth_profile_from_row asks for, since a missing name fails the row.
// Callers append their clause with a leading space.
constexpr std::string_view kAuthProfileSelect =
    "SELECT id, name, provider, api_key, model, base_url, priority, is_active, cooldown_until, last_used_at, "
    "usage_count, error_count, metadata, created_at, updated_at, auth_type FROM auth_profiles";

}  // namespace

// Reading by name lets the same mapper serve both kAuthProfileSelect and RETURNING *, whose column
// order is the table's. After a failed get the later ones do nothing, and finish_row returns that
// error in place of the partly filled record.
QueryResult<AuthProfile> auth_profile_from_row(const Statement& row) {
  RowReader r(row);
  AuthProfile p;
  r.get("id", p.id);
  r.get("name", p.name);
  r.get("provider", p.provider);
  r.get("api_key", p.api_key);
  r.get("model", p.model);
  r.get("base_url", p.base_url);
  r.get("priority", p.priority);
  r.get("is_active", p.is_active);
  r.get("cooldown_until", p.cooldown_until);
  r.get("last_used_at", p.last_used_at);
  r.get("usage_count", p.usage_count);
  r.get("error_count", p.error_count);
  r.get("metadata", p.metadata);
  r.get("created_at", p.created_at);
  r.get("updated_at", p.updated_at);
  r.get("auth_type", p.auth_type);
  return finish_row(r, std::move(p));
}

// Columns the INSERT does not list, such as cooldown_until and usage_count, take the table's
// defaults, and RETURNING hands them back without a second query.
QueryResult<AuthProfile> create_auth_profile(const DbPool& pool, std::string_view id, std::string_view name,
                                             std::string_view provider, std::string_view api_key,
                                             std::optional<std::string_view> model,
                                             std::optional<std::string_view> base_url, std::int64_t priority,
                                             std::optional<std::string_view> auth_type,
                                             std::optional<std::string_view> metadata) {
  return read_one(
      pool,
      "INSERT INTO auth_profiles (id, name, provider, api_key, model, base_url, priority, auth_type, metadata, "
      "is_active, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 1, unixepoch(), unixepoch()) RETURNING *",
      auth_profile_from_row, id, name, provider, api_key, model, base_url, priority, auth_type, metadata);
}

QueryResult<std::optional<AuthProfile>> get_auth_profile(const DbPool& pool, std::string_view id) {
  return read_optional(pool, std::string(kAuthProfileSelect) + " WHERE id = ?1", auth_profile_from_row, id);
}

// Inactive and cooling profiles are included; a NULL priority sorts last within its provider.
QueryResult<std::vector<AuthProfile>> list_auth_profiles(const DbPool& pool) {
  return read_list(pool, std::string(kAuthProfileSelect) + " ORDER BY provider ASC, priority DESC",
                   auth_profile_from_row);
}

// Credential kind outranks priority: an oauth profile with priority 1 comes before an api_key
// profile with priority 10. A NULL auth_type falls to rank 2, and a NULL last_used_at sorts first,
// so a never used profile wins a tie. The cooldown comparison is strict: with cooldown_until 1000
// the profile is still held back at second 1000 and returns at 1001.
QueryResult<std::vector<AuthProfile>> active_auth_profiles(const DbPool& pool, std::string_view provider) {
  return read_list(pool,
                   std::string(kAuthProfileSelect) +
                       " WHERE provider = ?1 AND is_active = 1"
                       " AND (cooldown_until IS NULL OR cooldown_until < unixepoch())"
                       " ORDER BY CASE auth_type WHEN 'oauth' THEN 0 WHEN 'token' THEN 1 ELSE 2 END,"
                       " priority DESC, last_used_at ASC, error_count ASC",
                   auth_profile_from_row, provider);
}

// The value is stored as given, and active_auth_profiles accepts exactly 1.
QueryResult<void> set_auth_profile_active(const DbPool& pool, std::string_view id, std::int64_t is_active) {
  return execute(pool, "UPDATE auth_profiles SET is_active = ?2, updated_at = unixepoch() WHERE id = ?1", id,
                 is_active);
}

QueryResult<void> delete_auth_profile(const DbPool& pool, std::string_view id) {
  return execute(pool, "DELETE FROM auth_profiles WHERE id = ?1", id);
}

// The provider, active flag, cooldown and counters stay as they were. To keep an optional field
// the caller must pass its current value again.
QueryResult<void> update_auth_profile(const DbPool& pool, std::string_view id, std::string_view name,
                                      std::string_view api_key, std::optional<std::string_view> model,
                                      std::optional<std::string_view> base_url, std::int64_t priority,
                                      std::optional<std::string_view> auth_type,
                                      std::optional<std::string_view> metadata) {
  return execute(pool,
                 "UPDATE auth_profiles SET name = ?2, api_key = ?3, model = ?4, base_url = ?5, priority = ?6, "
                 "auth_type = ?7, metadata = ?8, updated_at = unixepoch() WHERE id = ?1",
                 id, name, api_key, model, base_url, priority, auth_type, metadata);
}

// The metadata text is replaced whole, not merged with the stored object.
QueryResult<void> update_auth_profile_secrets(const DbPool& pool, std::string_view id, std::string_view api_key,
                                              std::optional<std::string_view> metadata) {
  return execute(pool, "UPDATE auth_profiles SET api_key = ?2, metadata = ?3, updated_at = unixepoch() WHERE id = ?1",
                 id, api_key, metadata);
}

}  // namespace vexo::db::queries
