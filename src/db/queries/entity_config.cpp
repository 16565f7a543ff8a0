#include "db/queries/entity_config.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "db/queries/row_reader.hpp"

namespace vexo::db::queries {
namespace {

// One override column, the request key that sets it, and whether the column holds an integer.
struct EntityConfigField {
  std::string_view column;
  std::string_view key;
  bool integer;
};

// The overrides in the fixed order they are applied. Column names in the UPDATE statements come only from
// here, never from the request.
constexpr std::array<EntityConfigField, 9> kEntityConfigFields = {{
    {"heartbeat_enabled", "heartbeatEnabled", true},
    {"heartbeat_interval_minutes", "heartbeatIntervalMinutes", true},
    {"heartbeat_content", "heartbeatContent", false},
    {"heartbeat_window_start", "heartbeatWindowStart", false},
    {"heartbeat_window_end", "heartbeatWindowEnd", false},
    {"permissions", "permissions", false},
    {"resource_grants", "resourceGrants", false},
    {"model_preference", "modelPreference", false},
    {"personality_snippet", "personalitySnippet", false},
}};

constexpr std::string_view kEntityConfigGetSql =
    "SELECT * FROM entity_config WHERE entity_type = ?1 AND entity_id = ?2";

// A map given as a JSON object, or as a string holding one.
std::optional<nlohmann::json> entity_config_map(const nlohmann::json& value) {
  if (value.is_object()) return value;
  if (!value.is_string()) return std::nullopt;
  auto parsed = nlohmann::json::parse(value.get_ref<const std::string&>(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

bool entity_config_is_grant(const nlohmann::json& value) {
  return value.is_string() && (value == "allow" || value == "deny" || value == "inherit");
}

// Why the value cannot go into the field's column, or nothing when it can. A text or structured value in an
// integer column would make the row unreadable for every later read, and a permission or grant map that
// resolution cannot read would be dropped whole, lifting every restriction it held.
std::optional<std::string> entity_config_refusal(const EntityConfigField& field, const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  const std::string key(field.key);
  if (field.integer) {
    if (value.is_boolean() || value.is_number()) return std::nullopt;
    return key + " must be a boolean, a whole number or null";
  }
  if (field.key == "permissions") {
    const auto map = entity_config_map(value);
    if (map && std::all_of(map->begin(), map->end(), [](const nlohmann::json& v) { return v.is_boolean(); })) {
      return std::nullopt;
    }
    return key + " must be an object of booleans or null";
  }
  if (field.key == "resourceGrants") {
    const auto map = entity_config_map(value);
    if (map && std::all_of(map->begin(), map->end(), entity_config_is_grant)) return std::nullopt;
    return key + " must be an object of \"allow\", \"deny\" or \"inherit\" or null";
  }
  if (value.is_string()) return std::nullopt;
  return key + " must be a string or null";
}

// Applies one key's value to its column; a fractional or out-of-range number leaves the column as it is.
QueryResult<void> entity_config_apply(Connection& conn, const EntityConfigField& field, const nlohmann::json& value,
                                      std::string_view entity_type, std::string_view entity_id) {
  const std::string column(field.column);
  if (value.is_null()) {
    return execute_on(conn,
                      "UPDATE entity_config SET " + column +
                          " = NULL, updated_at = unixepoch() WHERE entity_type = ?1 AND entity_id = ?2",
                      entity_type, entity_id);
  }
  const std::string set_value = "UPDATE entity_config SET " + column +
                                " = ?1, updated_at = unixepoch() WHERE entity_type = ?2 AND entity_id = ?3";
  if (value.is_boolean()) {
    return execute_on(conn, set_value, std::int64_t{value.get<bool>() ? 1 : 0}, entity_type, entity_id);
  }
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return execute_on(conn, set_value, value.get<std::int64_t>(), entity_type, entity_id);
  }
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {};
    return execute_on(conn, set_value, static_cast<std::int64_t>(number), entity_type, entity_id);
  }
  if (value.is_number()) return {};
  if (value.is_string())
    return execute_on(conn, set_value, value.get_ref<const std::string&>(), entity_type, entity_id);
  const std::string compact = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return execute_on(conn, set_value, compact, entity_type, entity_id);
}

}  // namespace

QueryResult<void> entity_config_check_kinds(const nlohmann::json& changes) {
  if (!changes.is_object()) return {};
  for (const auto& field : kEntityConfigFields) {
    const auto it = changes.find(std::string(field.key));
    if (it == changes.end()) continue;
    if (auto refusal = entity_config_refusal(field, *it))
      return std::unexpected(common::AppError::validation(*refusal));
  }
  return {};
}

QueryResult<EntityConfig> entity_config_from_row(const Statement& row) {
  RowReader r(row);
  EntityConfig out;
  r.get("id", out.id);
  r.get("entity_type", out.entity_type);
  r.get("entity_id", out.entity_id);
  r.get("heartbeat_enabled", out.heartbeat_enabled);
  r.get("heartbeat_interval_minutes", out.heartbeat_interval_minutes);
  r.get("heartbeat_content", out.heartbeat_content);
  r.get("heartbeat_window_start", out.heartbeat_window_start);
  r.get("heartbeat_window_end", out.heartbeat_window_end);
  r.get("permissions", out.permissions);
  r.get("resource_grants", out.resource_grants);
  r.get("model_preference", out.model_preference);
  r.get("personality_snippet", out.personality_snippet);
  r.get("created_at", out.created_at);
  r.get("updated_at", out.updated_at);
  return finish_row(r, std::move(out));
}

QueryResult<std::optional<EntityConfig>> get_entity_config(const DbPool& pool, std::string_view entity_type,
                                                           std::string_view entity_id) {
  return read_optional(pool, kEntityConfigGetSql, entity_config_from_row, entity_type, entity_id);
}

QueryResult<std::vector<EntityConfig>> list_heartbeat_entity_configs(const DbPool& pool) {
  return read_list(pool, "SELECT * FROM entity_config WHERE heartbeat_enabled = 1", entity_config_from_row);
}

QueryResult<EntityConfig> upsert_entity_config(const DbPool& pool, std::string_view entity_type,
                                               std::string_view entity_id, const nlohmann::json& changes) {
  auto conn = get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  if (auto checked = entity_config_check_kinds(changes); !checked) return std::unexpected(checked.error());

  if (auto created =
          execute_on(conn->get(), "INSERT OR IGNORE INTO entity_config (entity_type, entity_id) VALUES (?1, ?2)",
                     entity_type, entity_id);
      !created) {
    return std::unexpected(created.error());
  }
  if (changes.is_object()) {
    for (const auto& field : kEntityConfigFields) {
      const auto it = changes.find(std::string(field.key));
      if (it == changes.end()) continue;
      if (auto applied = entity_config_apply(conn->get(), field, *it, entity_type, entity_id); !applied) {
        return std::unexpected(applied.error());
      }
    }
  }

  // Read back on the same connection, so the upsert never needs a second one from the pool.
  auto stored = read_optional_on(conn->get(), kEntityConfigGetSql, entity_config_from_row, entity_type, entity_id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(database_error("entity_config row missing after upsert"));
  return std::move(**stored);
}

QueryResult<void> delete_entity_config(const DbPool& pool, std::string_view entity_type, std::string_view entity_id) {
  return execute(pool, "DELETE FROM entity_config WHERE entity_type = ?1 AND entity_id = ?2", entity_type, entity_id);
}

QueryResult<std::uint64_t> delete_cron_jobs_like(const DbPool& pool, std::string_view prefix) {
  // A plain comparison of the leading characters: no character of the prefix is a wildcard and case counts,
  // so one role's prefix never reaches another role's jobs.
  auto removed = execute_counted(pool, "DELETE FROM cron_jobs WHERE substr(name, 1, length(?1)) = ?1", prefix);
  if (!removed) return std::unexpected(removed.error());
  return static_cast<std::uint64_t>(*removed);
}

}  // namespace vexo::db::queries
