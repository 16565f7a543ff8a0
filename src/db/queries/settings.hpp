#pragma once
// The small records the whole server consults: the system settings row (table settings, always id 1), the
// settings of a registered plugin (plugin_registry + plugin_settings) and the agent's own profile (table
// agent_profile, always id 1).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "db/queries/run.hpp"
#include "db/sqlite.hpp"

namespace vexo::db::queries {

// The settings row, fields in column order; flags are stored 1 (on) and 0 (off).
struct SystemSettings {
  std::int64_t id = 1;
  std::int64_t autonomous_mode = 0;
  std::int64_t auto_approve_read = 0;
  std::int64_t auto_approve_write = 0;
  std::int64_t auto_approve_bash = 0;
  std::int64_t heartbeat_interval_minutes = 0;
  std::int64_t comm_enabled = 0;
  std::string comm_plugin;
  std::int64_t developer_mode = 0;
  std::int64_t auto_update = 0;
  std::int64_t updated_at = 0;

  bool operator==(const SystemSettings&) const = default;
};

// The values update_settings may change, in its walking order; an absent value leaves its column alone.
struct SettingsUpdate {
  std::optional<bool> autonomous_mode = std::nullopt;
  std::optional<bool> auto_approve_read = std::nullopt;
  std::optional<bool> auto_approve_write = std::nullopt;
  std::optional<bool> auto_approve_bash = std::nullopt;
  std::optional<std::int64_t> heartbeat_interval_minutes = std::nullopt;
  std::optional<bool> comm_enabled = std::nullopt;
  std::optional<std::string> comm_plugin = std::nullopt;
  std::optional<bool> developer_mode = std::nullopt;
  std::optional<bool> auto_update = std::nullopt;
};

// The agent_profile row, fields in column order.
struct AgentProfile {
  std::int64_t id = 1;
  std::string name{};
  std::optional<std::string> personality_preset{};
  std::optional<std::string> custom_personality{};
  std::optional<std::string> voice_style{};
  std::optional<std::string> response_length{};
  std::optional<std::string> emoji_usage{};
  std::optional<std::string> formality{};
  std::optional<std::string> proactivity{};
  std::optional<std::string> emoji{};
  std::optional<std::string> creature{};
  std::optional<std::string> vibe{};
  std::optional<std::string> role{};
  std::optional<std::string> avatar{};
  std::optional<std::string> agent_rules{};
  std::optional<std::string> tool_notes{};
  std::string quiet_hours_start{};
  std::string quiet_hours_end{};
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const AgentProfile&) const = default;
};

// The values update_agent_profile may change; an absent value keeps the stored one (never set back to NULL).
struct AgentProfileUpdate {
  std::optional<std::string> name = std::nullopt;
  std::optional<std::string> personality_preset = std::nullopt;
  std::optional<std::string> custom_personality = std::nullopt;
  std::optional<std::string> voice_style = std::nullopt;
  std::optional<std::string> response_length = std::nullopt;
  std::optional<std::string> emoji_usage = std::nullopt;
  std::optional<std::string> formality = std::nullopt;
  std::optional<std::string> proactivity = std::nullopt;
  std::optional<std::string> emoji = std::nullopt;
  std::optional<std::string> creature = std::nullopt;
  std::optional<std::string> vibe = std::nullopt;
  std::optional<std::string> role = std::nullopt;
  std::optional<std::string> avatar = std::nullopt;
  std::optional<std::string> agent_rules = std::nullopt;
  std::optional<std::string> tool_notes = std::nullopt;
  std::optional<std::string> quiet_hours_start = std::nullopt;
  std::optional<std::string> quiet_hours_end = std::nullopt;
};

// The settings row, or nothing when it was deleted.
QueryResult<std::optional<SystemSettings>> get_settings(const DbPool& pool);

// Makes sure the settings row exists (table defaults), then writes the present values and refreshes
// updated_at; with no value present only the row is ensured.
QueryResult<void> update_settings(const DbPool& pool, const SettingsUpdate& update);

// A registered plugin's setting, or nothing (unknown plugin or key never set).
QueryResult<std::optional<std::string>> get_plugin_setting(const DbPool& pool, std::string_view plugin_name,
                                                           std::string_view key);

// Inserts or replaces a plugin setting; an existing setting keeps its row id. An unregistered plugin fails.
QueryResult<void> set_plugin_setting(const DbPool& pool, std::string_view plugin_name, std::string_view key,
                                     std::string_view value);

// Maps the current row by column name (ASCII case-insensitive, first match), failing on the first bad field.
QueryResult<AgentProfile> agent_profile_from_row(const Statement& row);

// Creates the agent profile row with its defaults when missing; an existing profile is never changed.
QueryResult<void> ensure_agent_profile(const DbPool& pool);

// The agent profile, or nothing when the row is missing.
QueryResult<std::optional<AgentProfile>> get_agent_profile(const DbPool& pool);

// Writes the present values and refreshes updated_at; a missing row changes nothing and still succeeds.
QueryResult<void> update_agent_profile(const DbPool& pool, const AgentProfileUpdate& update);

}  // namespace vexo::db::queries
