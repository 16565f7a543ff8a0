/*
 * Builds the JSON text by appending to one string: the keys are fixed literals, while the session
 * id and the tool names go through append_json_string for quoting and escaping.
 */
#include "agent/turn_payload.hpp"

#include <string_view>

#include "common/json_string.hpp"

namespace vexo::agent {
namespace {

void turn_payload_names(std::string& out, const std::vector<std::string>& names) {
  out += '[';
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The comma goes before each name but the first, so an empty list gives [].
    if (i > 0) out += ',';
    common::append_json_string(out, names[i]);
  }
  out += ']';
}

}  // namespace

std::string AgentTurnPayload::to_json() const {
  std::string out;
  out.reserve(128);
  out += "{\"session_id\":";
  common::append_json_string(out, session_id);
  out += ",\"turn\":";
  out += std::to_string(turn);
  out += ",\"tool_calls\":";
  turn_payload_names(out, tool_calls);
  out += ",\"total_tool_calls\":";
  turn_payload_names(out, total_tool_calls);
  out += ",\"has_active_task\":";
  out += has_active_task ? "true" : "false";
  out += '}';
  return out;
}

}  // namespace vexo::agent
