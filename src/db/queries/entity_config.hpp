#pragma once
// Typed statements on the per-entity overrides (entity_config: the main agent, each role, each channel) and
// the clean-up of a role's cron jobs by name prefix.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/queries/run.hpp"

namespace vexo::db::queries {

// One row of entity_config, read by column name. An absent override inherits.
struct EntityConfig {
  std::int64_t id = 0;
  std::string entity_type;  // "main", "role" or "channel"
  std::string entity_id;
  std::optional<std::int64_t> heartbeat_enabled;  // 0 off, 1 on
  std::optional<std::int64_t> heartbeat_interval_minutes;
  std::optional<std::string> heartbeat_content;       // absent: the HEARTBEAT.md file
  std::optional<std::string> heartbeat_window_start;  // "HH:MM"
  std::optional<std::string> heartbeat_window_end;    // "HH:MM"
  std::optional<std::string> permissions;             // JSON object text
  std::optional<std::string> resource_grants;         // JSON object text
  std::optional<std::string> model_preference;
  std::optional<std::string> personality_snippet;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool operator==(const EntityConfig&) const = default;
};

// Maps an entity_config row by column name; a missing column or a value of the wrong type is an error.
QueryResult<EntityConfig> entity_config_from_row(const Statement& row);

// The overrides of one entity, absent when it has no row.
QueryResult<std::optional<EntityConfig>> get_entity_config(const DbPool& pool, std::string_view entity_type,
                                                           std::string_view entity_id);
// Every row whose heartbeat is switched on (exactly 1).
QueryResult<std::vector<EntityConfig>> list_heartbeat_entity_configs(const DbPool& pool);
// Creates the entity's row when missing, applies the known camelCase keys of changes (null clears a column;
// booleans store 1/0; integers, strings and compact JSON of objects store as given; a fractional number
// changes nothing) and returns the stored row. A validation error naming the key, with nothing written: a
// string, array or object for one of the two integer overrides; for permissions anything but an object of
// booleans (or a string holding one); for resourceGrants anything but an object of "allow", "deny" or
// "inherit" (or a string holding one); for the other text overrides anything but a string. A changes value
// that is not an object only creates the row.
QueryResult<EntityConfig> upsert_entity_config(const DbPool& pool, std::string_view entity_type,
                                               std::string_view entity_id, const nlohmann::json& changes);
// The checks upsert_entity_config makes on every present key before anything is written: the validation
// error of the first refused one.
QueryResult<void> entity_config_check_kinds(const nlohmann::json& changes);
// Deletes one entity's row; a pair without a row succeeds.
QueryResult<void> delete_entity_config(const DbPool& pool, std::string_view entity_type, std::string_view entity_id);
// Deletes every cron job whose name begins with prefix (taken literally, case-sensitive), with its history;
// returns how many jobs it removed.
QueryResult<std::uint64_t> delete_cron_jobs_like(const DbPool& pool, std::string_view prefix);

}  // namespace vexo::db::queries
