#pragma once
// AgentTurnPayload: the report of one finished turn that app packages subscribed to "agent.turn" receive,
// as compact JSON with the keys in declaration order.
#include <cstdint>
#include <string>
#include <vector>

namespace vexo::agent {

struct AgentTurnPayload {
  std::string session_id;                     // id of the session row (not its key)
  std::uint64_t turn = 0;                     // 1 for the run's first turn
  std::vector<std::string> tool_calls;        // this turn's tool names, in the reply's order
  std::vector<std::string> total_tool_calls;  // every tool call of the run so far, this turn's included
  bool has_active_task = false;               // the session had a non-empty active task when the run began

  // {"session_id":..,"turn":..,"tool_calls":[..],"total_tool_calls":[..],"has_active_task":..}, written in one
  // pass without a document tree. Strings use the JSON short escapes and \u00XX for other control
  // characters; invalid UTF-8 becomes U+FFFD, so the text is always valid JSON and writing cannot fail.
  std::string to_json() const;
};

}  // namespace vexo::agent
