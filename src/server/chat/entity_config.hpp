#pragma once
// EntityConfig: the effective behaviour settings of one entity the agent acts as (the main agent, a role, a
// cloud channel). Every override the entity's entity_config row leaves empty falls back directly to a
// global value; `overrides` names the fields that came from the row.
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "db/pool.hpp"
#include "db/queries/entity_config.hpp"

namespace vexo::server {

// The daily window of the heartbeat, two "HH:MM" texts taken as stored.
struct HeartbeatWindow {
  std::string start;
  std::string end;
  bool operator==(const HeartbeatWindow&) const = default;
};

// The installation-wide values that entities inherit.
struct EntityDefaults {
  std::int64_t heartbeat_interval_minutes = 0;  // settings row; 0 without one
  std::map<std::string, bool> permissions;      // tool_permissions of the first user profile
  std::string heartbeat_content;                // HEARTBEAT.md in the data directory
  bool operator==(const EntityDefaults&) const = default;
};

struct EntityConfig {
  std::string entity_type;
  std::string entity_id;
  bool heartbeat_enabled = false;
  std::int64_t heartbeat_interval_minutes = 0;
  std::string heartbeat_content;
  std::optional<HeartbeatWindow> heartbeat_window;
  std::map<std::string, bool> permissions;             // tool category -> allowed
  std::map<std::string, std::string> resource_grants;  // "screen", "browser", ... -> "allow" / "deny" / "inherit"
  std::optional<std::string> model_preference;
  std::optional<std::string> personality_snippet;
  std::set<std::string> overrides;  // JSON names of the fields the row supplied, e.g. "heartbeatEnabled"
  bool operator==(const EntityConfig&) const = default;

  // Lays the entity's own row (if any) over the global inputs. Never fails: a stored permissions or grants
  // text that is not an object of booleans (texts) is ignored as a whole; empty preference and snippet
  // texts count as unset. Does no input or output.
  static EntityConfig resolve(std::string_view entity_type, std::string_view entity_id,
                              const std::optional<db::queries::EntityConfig>& row, std::int64_t global_interval,
                              const std::map<std::string, bool>& global_permissions, std::string_view default_content);
};

// The JSON form: entityType, entityId, heartbeatEnabled, heartbeatIntervalMinutes, heartbeatContent,
// heartbeatWindow ([start, end] or null), permissions, resourceGrants, modelPreference, personalitySnippet
// (text or null) and overrides (an object whose values are all true).
void to_json(nlohmann::json& out, const EntityConfig& config);

// A JSON object whose members are all booleans, as a map; nothing for any other text.
std::optional<std::map<std::string, bool>> parse_bool_map(std::string_view json_text);

// Reads the global inputs afresh: the settings row (its failure is the only error), the first user
// profile's tool permissions (empty on any fault) and HEARTBEAT.md (empty when missing, unreadable or not
// UTF-8; used as read, not trimmed).
std::expected<EntityDefaults, common::AppError> gather_entity_defaults(const db::DbPool& pool);

}  // namespace vexo::server
