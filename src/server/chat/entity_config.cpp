/*
 * Builds the settings an entity runs with by laying its own row over values shared by the whole
 * installation. The shared values are gathered first, from the settings row, a user profile and a
 * file, and are then passed in, so the layering itself touches neither database nor disk. Each
 * value taken from the row also puts its JSON name into a set, which the JSON form turns into an
 * object of true flags. Stored JSON text is parsed without exceptions, and text of the wrong shape
 * counts as absent.
 */
#include "server/chat/entity_config.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "config/data_dir.hpp"
#include "db/queries/settings.hpp"
#include "db/queries/user_profile.hpp"

namespace vexo::server {

namespace {

// A JSON object whose members are all texts, as a map; nothing for any other text.
std::optional<std::map<std::string, std::string>> entity_text_map(std::string_view json_text) {
  // The false argument turns parse exceptions off, so malformed text comes back as a discarded
  // value that the next line tests.
  const nlohmann::json parsed = nlohmann::json::parse(json_text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : parsed.items()) {
    // One member of another type rejects the whole text: {"screen":"allow","browser":1} gives
    // nothing, so resolve keeps the inherited grants instead of applying half of them.
    if (!value.is_string()) return std::nullopt;
    out[key] = value.get<std::string>();
  }
  return out;
}

std::optional<std::string> entity_non_empty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// The whole file as UTF-8 text; empty when it cannot be read or is not UTF-8.
std::string entity_read_utf8(const std::filesystem::path& path) {
  auto bytes = common::fs::read_file(path);
  // A failed read and invalid UTF-8 both end as an empty text, so callers cannot tell them from an
  // empty file.
  if (!bytes || !common::text::is_valid_utf8(*bytes)) return {};
  return std::move(*bytes);
}

}  // namespace

std::optional<std::map<std::string, bool>> parse_bool_map(std::string_view json_text) {
  const nlohmann::json parsed = nlohmann::json::parse(json_text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  std::map<std::string, bool> out;
  for (const auto& [key, value] : parsed.items()) {
    // Numbers are not taken as booleans: {"shell":1} makes the whole map absent.
    if (!value.is_boolean()) return std::nullopt;
    out[key] = value.get<bool>();
  }
  return out;
}

EntityConfig EntityConfig::resolve(std::string_view entity_type, std::string_view entity_id,
                                   const std::optional<db::queries::EntityConfig>& row, std::int64_t global_interval,
                                   const std::map<std::string, bool>& global_permissions,
                                   std::string_view default_content) {
  EntityConfig config;
  config.entity_type = std::string(entity_type);
  config.entity_id = std::string(entity_id);
  // The switch is derived from the global interval alone, before the row is seen. With a global
  // interval of 0 and a row that sets only an interval of 30, the result is 30 minutes but still
  // disabled, unless the row also sets the switch.
  config.heartbeat_enabled = global_interval > 0;
  config.heartbeat_interval_minutes = global_interval;
  config.heartbeat_content = std::string(default_content);
  config.permissions = global_permissions;
  // Grants have no global source, so these two names are always present, and a row can change them
  // or add others.
  config.resource_grants = {{"screen", "inherit"}, {"browser", "inherit"}};
  if (!row) return config;

  if (row->heartbeat_enabled) {
    // A stored 0 is still an override: it switches the heartbeat off even when the global interval
    // is positive, and the field is listed as overridden.
    config.heartbeat_enabled = *row->heartbeat_enabled != 0;
    config.overrides.insert("heartbeatEnabled");
  }
  if (row->heartbeat_interval_minutes) {
    config.heartbeat_interval_minutes = *row->heartbeat_interval_minutes;
    config.overrides.insert("heartbeatIntervalMinutes");
  }
  // Presence alone decides here, so an empty stored text replaces the default content, unlike the
  // preference and snippet below.
  if (row->heartbeat_content) {
    config.heartbeat_content = *row->heartbeat_content;
    config.overrides.insert("heartbeatContent");
  }
  // Both ends are needed; a row with only one of them leaves the window unset and unlisted.
  if (row->heartbeat_window_start && row->heartbeat_window_end) {
    config.heartbeat_window = HeartbeatWindow{*row->heartbeat_window_start, *row->heartbeat_window_end};
    config.overrides.insert("heartbeatWindow");
  }
  if (row->permissions) {
    if (auto own = parse_bool_map(*row->permissions)) {
      // Merged name by name, not replaced: global {a:true, b:true} with own {b:false} gives
      // {a:true, b:false}. An own "{}" changes nothing but still marks the field as overridden.
      for (auto& [name, allowed] : *own) config.permissions[name] = allowed;
      config.overrides.insert("permissions");
    }
  }
  if (row->resource_grants) {
    if (auto own = entity_text_map(*row->resource_grants)) {
      for (auto& [name, grant] : *own) config.resource_grants[name] = std::move(grant);
      config.overrides.insert("resourceGrants");
    }
  }
  // These two have no global value to fall back on, so unset or empty in the row means unset in
  // the result, and the name is listed only when a text remains.
  config.model_preference = entity_non_empty(row->model_preference);
  if (config.model_preference) config.overrides.insert("modelPreference");
  config.personality_snippet = entity_non_empty(row->personality_snippet);
  if (config.personality_snippet) config.overrides.insert("personalitySnippet");
  return config;
}

void to_json(nlohmann::json& out, const EntityConfig& config) {
  // Started as an object so that an entity without overrides gives {} rather than null.
  nlohmann::json overrides = nlohmann::json::object();
  for (const std::string& name : config.overrides) overrides[name] = true;
  nlohmann::json window = nullptr;
  if (config.heartbeat_window)
    window = nlohmann::json::array({config.heartbeat_window->start, config.heartbeat_window->end});
  // The return type is spelled out because the two returns, null and a string, would otherwise
  // deduce different types.
  const auto text_or_null = [](const std::optional<std::string>& text) -> nlohmann::json {
    if (!text) return nullptr;
    return *text;
  };
  out = nlohmann::json{
      {"entityType", config.entity_type},
      {"entityId", config.entity_id},
      {"heartbeatEnabled", config.heartbeat_enabled},
      {"heartbeatIntervalMinutes", config.heartbeat_interval_minutes},
      {"heartbeatContent", config.heartbeat_content},
      {"heartbeatWindow", window},
      {"permissions", nlohmann::json(config.permissions)},
      {"resourceGrants", nlohmann::json(config.resource_grants)},
      {"modelPreference", text_or_null(config.model_preference)},
      {"personalitySnippet", text_or_null(config.personality_snippet)},
      {"overrides", overrides},
  };
}

std::expected<EntityDefaults, common::AppError> gather_entity_defaults(const db::DbPool& pool) {
  auto settings = db::queries::get_settings(pool);
  if (!settings) return std::unexpected(settings.error());
  EntityDefaults defaults;
  // Without a settings row the interval stays 0, which resolve turns into a disabled heartbeat.
  if (*settings) defaults.heartbeat_interval_minutes = (*settings)->heartbeat_interval_minutes;

  auto profile = db::queries::get_user_profile(pool);
  // The three tests cover a failed query, no profile and a profile without permissions; each
  // leaves the map empty and the gathering goes on.
  if (profile && *profile && (*profile)->tool_permissions) {
    if (auto permissions = parse_bool_map(*(*profile)->tool_permissions))
      defaults.permissions = std::move(*permissions);
  }

  if (auto dir = config::data_dir()) defaults.heartbeat_content = entity_read_utf8(*dir / "HEARTBEAT.md");
  return defaults;
}

}  // namespace vexo::server
