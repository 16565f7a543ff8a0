/*
 * Reads and changes the agent's settings row. An update parses the body, writes the fields it
 * could pick out and then goes through the same read as the GET, so both routes answer in one
 * shape. Flags are integers in the row and booleans in JSON, and settings_json does that
 * conversion.
 */
#include "server/handlers/agent/agent_settings.hpp"

#include <nlohmann/json.hpp>

#include "server/handlers/common/body_members.hpp"

namespace vexo::server::handlers::agent {

namespace {

using Json = nlohmann::json;
namespace q = db::queries;

// The object is wrapped under one key, so a missing row answers {"settings": null} and not a bare
// null.
std::expected<Json, common::AppError> settings_answer(const AppState& state) {
  auto settings = q::get_settings(state.db);
  if (!settings) return std::unexpected(settings.error());
  return Json{{"settings", settings_json(*settings)}};
}

// Each member is looked up by the type its column needs; the interval is the one integer and the
// plugin the one text, the rest being flags.
q::SettingsUpdate settings_update_of(const common::json_record::Value& body) {
  return q::SettingsUpdate{
      .autonomous_mode = bool_member(body, "autonomousMode"),
      .auto_approve_read = bool_member(body, "autoApproveRead"),
      .auto_approve_write = bool_member(body, "autoApproveWrite"),
      .auto_approve_bash = bool_member(body, "autoApproveBash"),
      .heartbeat_interval_minutes = int64_member(body, "heartbeatIntervalMinutes"),
      .comm_enabled = bool_member(body, "commEnabled"),
      .comm_plugin = string_member(body, "commPlugin"),
      .developer_mode = bool_member(body, "developerMode"),
      .auto_update = bool_member(body, "autoUpdate"),
  };
}

}  // namespace

Json settings_json(const std::optional<q::SystemSettings>& settings) {
  if (!settings) return nullptr;
  const auto& s = *settings;
  // Comparing with 0 gives real JSON booleans: a stored 1 becomes true and a stored 0 false, where
  // the bare integer would reach the client as a number.
  return Json{{"autonomousMode", s.autonomous_mode != 0},
              {"autoApproveRead", s.auto_approve_read != 0},
              {"autoApproveWrite", s.auto_approve_write != 0},
              {"autoApproveBash", s.auto_approve_bash != 0},
              {"heartbeatIntervalMinutes", s.heartbeat_interval_minutes},
              {"commEnabled", s.comm_enabled != 0},
              {"commPlugin", s.comm_plugin},
              {"developerMode", s.developer_mode != 0},
              {"autoUpdate", s.auto_update != 0}};
}

middleware::Answer get_settings(const AppState& state) { return to_answer(settings_answer(state)); }

middleware::Answer update_settings(const AppState& state, const RequestBody& body) {
  auto value = read_json_body(body);
  if (!value) return value.error();
  // The write comes before the read, and a failed write returns at once, so old settings are not
  // presented as the result of an update.
  if (auto written = q::update_settings(state.db, settings_update_of(*value)); !written) {
    return error_answer(written.error());
  }
  return to_answer(settings_answer(state));
}

}  // namespace vexo::server::handlers::agent
