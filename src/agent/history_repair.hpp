#pragma once
// Puts a loaded history into the shape a model request needs: every tool result that answers a stored call
// stands alone in a tool message right behind the assistant message that made the call, in call order, and
// results that answer no call are left out. Works on the list in memory; the store keeps its own shape.
#include <vector>

#include "db/queries/chats.hpp"

namespace vexo::agent::runner {

// The repaired history. A call answered more than once keeps its last stored result; a call without a result
// gets none invented; tool messages whose results text is not a JSON array stay where they are. Never fails.
std::vector<db::queries::ChatMessage> repair_tool_history(std::vector<db::queries::ChatMessage> messages);

}  // namespace vexo::agent::runner
