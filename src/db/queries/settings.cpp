/*
 * Reads and writes two single-row tables, settings and agent_profile, both pinned to id 1, and the
 * per-plugin settings found through the plugin's name. The two partial updates work differently:
 * update_settings builds its SQL at run time from the values present, while update_agent_profile
 * sends one fixed statement in which COALESCE keeps the stored value. A missing settings row is
 * created by update_settings itself, but update_agent_profile needs ensure_agent_profile to have
 * run before it, since its UPDATE on a missing row changes nothing.
 */
#include "db/queries/settings.hpp"

#include <string>
#include <variant>
#include <vector>

#include "db/queries/row_reader.hpp"

namespace vexo::db::queries {
namespace {

// Reads by position, so the indexes must match the SELECT list in get_settings. A column added in
// the middle there shifts every index after it.
QueryResult<SystemSettings> settings_from_row(const Statement& row) {
  RowReader r(row);
  SystemSettings s;
  r.get_at(0, s.id);
  r.get_at(1, s.autonomous_mode);
  r.get_at(2, s.auto_approve_read);
  r.get_at(3, s.auto_approve_write);
  r.get_at(4, s.auto_approve_bash);
  r.get_at(5, s.heartbeat_interval_minutes);
  r.get_at(6, s.comm_enabled);
  r.get_at(7, s.comm_plugin);
  r.get_at(8, s.developer_mode);
  r.get_at(9, s.auto_update);
  r.get_at(10, s.updated_at);
  return finish_row(r, std::move(s));
}

using SettingsParam = std::variant<std::int64_t, std::string>;

// Collects "column = ?N" fragments and their values for the present fields, numbering from 1.
class SettingsSetList {
 public:
  // Presence decides, not the value: a flag holding false is still pushed, as 0, and just an empty
  // optional is skipped.
  void add(const char* column, const std::optional<bool>& flag) {
    if (flag) push(column, SettingsParam(std::int64_t{*flag ? 1 : 0}));
  }
  void add(const char* column, const std::optional<std::int64_t>& number) {
    if (number) push(column, SettingsParam(*number));
  }
  void add(const char* column, const std::optional<std::string>& text) {
    if (text) push(column, SettingsParam(*text));
  }
  bool empty() const { return params_.empty(); }
  const std::vector<SettingsParam>& params() const { return params_; }
  // Column names are pasted into the SQL, so they must be fixed names from the code; values travel
  // through placeholders. Each fragment ends in a comma that the closing updated_at assignment
  // follows, so the list needs no special case for its last entry.
  std::string statement() const {
    std::string sql = "UPDATE settings SET ";
    for (const auto& fragment : fragments_) sql += fragment + ", ";
    return sql + "updated_at = unixepoch() WHERE id = 1";
  }

 private:
  void push(const char* column, SettingsParam value) {
    // The value goes in first, so size() is already its 1-based placeholder number. With just
    // auto_approve_bash and comm_plugin present, the fragments become "auto_approve_bash = ?1" and
    // "comm_plugin = ?2", whatever fields were skipped between them.
    params_.push_back(std::move(value));
    fragments_.push_back(std::string(column) + " = ?" + std::to_string(params_.size()));
  }
  std::vector<std::string> fragments_;
  std::vector<SettingsParam> params_;
};

}  // namespace

QueryResult<std::optional<SystemSettings>> get_settings(const DbPool& pool) {
  return read_optional(pool,
                       "SELECT id, autonomous_mode, auto_approve_read, auto_approve_write, "
                       "auto_approve_bash, heartbeat_interval_minutes, comm_enabled, comm_plugin, "
                       "developer_mode, auto_update, updated_at FROM settings WHERE id = 1",
                       settings_from_row);
}

QueryResult<void> update_settings(const DbPool& pool, const SettingsUpdate& update) {
  // One connection serves both the insert and the update. No transaction is opened here, so a row
  // created by the insert stays even if the update then fails.
  auto conn = get_conn(pool);
  if (!conn) return std::unexpected(conn.error());
  // An existing row is left as it is. Without this step the UPDATE would match nothing on an empty
  // table and still report success, losing the values.
  if (auto ensured = execute_on(conn->get(), "INSERT OR IGNORE INTO settings (id) VALUES (1)"); !ensured) {
    return ensured;
  }
  SettingsSetList set;
  set.add("autonomous_mode", update.autonomous_mode);
  set.add("auto_approve_read", update.auto_approve_read);
  set.add("auto_approve_write", update.auto_approve_write);
  set.add("auto_approve_bash", update.auto_approve_bash);
  set.add("heartbeat_interval_minutes", update.heartbeat_interval_minutes);
  set.add("comm_enabled", update.comm_enabled);
  set.add("comm_plugin", update.comm_plugin);
  set.add("developer_mode", update.developer_mode);
  set.add("auto_update", update.auto_update);
  // Returning here keeps updated_at unchanged when there is nothing to write; the statement built
  // from an empty list would still stamp it.
  if (set.empty()) return {};

  // Prepared by hand because the number of arguments is known only at run time, while execute_on
  // takes them as a parameter pack.
  auto stmt = conn->get().prepare(set.statement());
  if (!stmt) return std::unexpected(database_error(stmt.error()));
  int index = 0;
  for (const auto& param : set.params()) {
    // SQLite numbers parameters from 1, so the index moves on before the bind. The values come in
    // push order, which is the order their ?N were given out.
    ++index;
    // The visit picks the bind for the held type, integer or text. The values live in set, which
    // outlives the run below.
    auto bound = std::visit([&](const auto& value) { return stmt->bind(index, value); }, param);
    if (!bound) return std::unexpected(database_error(bound.error()));
  }
  if (auto ran = stmt->run(); !ran) return std::unexpected(database_error(ran.error()));
  return {};
}

QueryResult<std::optional<std::string>> get_plugin_setting(const DbPool& pool, std::string_view plugin_name,
                                                           std::string_view key) {
  // The inner join makes an unknown plugin and an unset key look the same: no row, hence an empty
  // optional.
  return read_optional(
      pool,
      "SELECT ps.setting_value FROM plugin_settings ps JOIN plugin_registry pr ON ps.plugin_id = pr.id "
      "WHERE pr.name = ?1 AND ps.setting_key = ?2",
      first_column<std::string>, plugin_name, key);
}

QueryResult<void> set_plugin_setting(const DbPool& pool, std::string_view plugin_name, std::string_view key,
                                     std::string_view value) {
  // The subquery turns the plugin name into its id and gives NULL for an unknown name. On a
  // conflict the freshly generated id is discarded and excluded.setting_value, the value this
  // insert carried, replaces the stored one.
  return execute(pool,
                 "INSERT INTO plugin_settings (id, plugin_id, setting_key, setting_value) "
                 "VALUES (hex(randomblob(16)), (SELECT id FROM plugin_registry WHERE name = ?1), ?2, ?3) "
                 "ON CONFLICT(plugin_id, setting_key) DO UPDATE SET setting_value = excluded.setting_value, "
                 "updated_at = unixepoch()",
                 plugin_name, key, value);
}

QueryResult<AgentProfile> agent_profile_from_row(const Statement& row) {
  RowReader r(row);
  AgentProfile p;
  r.get("id", p.id);
  r.get("name", p.name);
  r.get("personality_preset", p.personality_preset);
  r.get("custom_personality", p.custom_personality);
  r.get("voice_style", p.voice_style);
  r.get("response_length", p.response_length);
  r.get("emoji_usage", p.emoji_usage);
  r.get("formality", p.formality);
  r.get("proactivity", p.proactivity);
  r.get("emoji", p.emoji);
  r.get("creature", p.creature);
  r.get("vibe", p.vibe);
  r.get("role", p.role);
  r.get("avatar", p.avatar);
  r.get("agent_rules", p.agent_rules);
  r.get("tool_notes", p.tool_notes);
  r.get("quiet_hours_start", p.quiet_hours_start);
  r.get("quiet_hours_end", p.quiet_hours_end);
  r.get("created_at", p.created_at);
  r.get("updated_at", p.updated_at);
  return finish_row(r, std::move(p));
}

QueryResult<void> ensure_agent_profile(const DbPool& pool) {
  // DO NOTHING makes repeated calls harmless to a profile edited since. Columns not named here
  // take their table defaults.
  return execute(pool,
                 "INSERT INTO agent_profile (id, name, created_at, updated_at) "
                 "VALUES (1, 'Vexo', unixepoch(), unixepoch()) ON CONFLICT(id) DO NOTHING");
}

QueryResult<std::optional<AgentProfile>> get_agent_profile(const DbPool& pool) {
  return read_optional(pool,
                       "SELECT id, name, personality_preset, custom_personality, voice_style, "
                       "response_length, emoji_usage, formality, proactivity, emoji, creature, vibe, "
                       "role, avatar, agent_rules, tool_notes, quiet_hours_start, quiet_hours_end, "
                       "created_at, updated_at FROM agent_profile WHERE id = 1",
                       agent_profile_from_row);
}

QueryResult<void> update_agent_profile(const DbPool& pool, const AgentProfileUpdate& u) {
  // An absent value arrives as NULL, so COALESCE falls back to the column itself. With just vibe
  // set to "calm", ?11 holds the text and the other sixteen columns are assigned their own values.
  // An empty string is not NULL and does replace the stored text. The arguments must follow ?1 to
  // ?17 exactly: they share one type, so a swapped pair would compile and write to the wrong
  // columns. Unlike update_settings, this stamps updated_at even when no value is present.
  return execute(pool,
                 "UPDATE agent_profile SET name = COALESCE(?1, name), "
                 "personality_preset = COALESCE(?2, personality_preset), "
                 "custom_personality = COALESCE(?3, custom_personality), "
                 "voice_style = COALESCE(?4, voice_style), response_length = COALESCE(?5, response_length), "
                 "emoji_usage = COALESCE(?6, emoji_usage), formality = COALESCE(?7, formality), "
                 "proactivity = COALESCE(?8, proactivity), emoji = COALESCE(?9, emoji), "
                 "creature = COALESCE(?10, creature), vibe = COALESCE(?11, vibe), role = COALESCE(?12, role), "
                 "avatar = COALESCE(?13, avatar), agent_rules = COALESCE(?14, agent_rules), "
                 "tool_notes = COALESCE(?15, tool_notes), quiet_hours_start = COALESCE(?16, quiet_hours_start), "
                 "quiet_hours_end = COALESCE(?17, quiet_hours_end), updated_at = unixepoch() WHERE id = 1",
                 u.name, u.personality_preset, u.custom_personality, u.voice_style, u.response_length, u.emoji_usage,
                 u.formality, u.proactivity, u.emoji, u.creature, u.vibe, u.role, u.avatar, u.agent_rules, u.tool_notes,
                 u.quiet_hours_start, u.quiet_hours_end);
}

}  // namespace vexo::db::queries
