#pragma once
// Puts a loaded history into the shape a model request needs: every tool result that answers a stored call
// stands alone in a tool message right behind the assistant message that made the call, in call order, and
// results that answer no call are left out. Works on the list in memory; the store keeps its own shape.
#include <string_view>
#include <vector>

#include "agent/session_store.hpp"
#include "db/queries/chats.hpp"

namespace vexo::agent::runner {

// The repaired history. A call answered more than once keeps its last stored result; a call without a result
// gets none invented; tool messages whose results text is not a JSON array stay where they are. Never fails.
std::vector<db::queries::ChatMessage> repair_tool_history(std::vector<db::queries::ChatMessage> messages);

// The history one pass of a run sends: exactly repair_tool_history(load_chat_messages(...)), with every stored
// JSON text read once instead of once per step (a pass runs on every turn of every run).
StoreResult<std::vector<db::queries::ChatMessage>> load_repaired_history(const SessionStore& store,
                                                                         std::string_view session_id);

}  // namespace vexo::agent::runner
