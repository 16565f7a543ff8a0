/*
 * Registers the event tool and the message tool, which need server parts such as the database
 * pool. The event tool also receives a callback that reaches the advisor deliberation through the
 * application state, looked up at each run.
 */
#include "server/control_tools.hpp"

#include "agent/orchestration/advisors/runner.hpp"
#include "server/app_state.hpp"
#include "tools/event_tool/event_tool.hpp"
#include "tools/message_tool/message_tool.hpp"

namespace vexo::server {

// The callback holds only a weak pointer, so the registered tool does not keep the application
// state alive.
void register_event_tool(tools::ToolRegistry& registry, const db::DbPool& pool, std::weak_ptr<const AppState> state) {
  // The deliberation is built after the default tools; the tool asks for it when a task runs.
  auto deliberate = [state = std::move(state)](std::string_view prompt,
                                               std::stop_token stop) -> std::expected<std::string, std::string> {
    // The locked pointer is held until deliberate returns, so the state cannot be destroyed during
    // a run. An expired state and an unset deliberation give the same error.
    const auto current = state.lock();
    if (!current || !current->deliberation) return std::unexpected(std::string("advisor deliberation not available"));
    return current->deliberation->deliberate(prompt, std::move(stop));
  };
  registry.register_tool(
      std::make_shared<const tools::event_tool::EventTool>(tools::event_tool::EventTool(pool).with_runner(deliberate)));
}

void register_message_tool(tools::ToolRegistry& registry, const db::DbPool& pool) {
  registry.register_tool(
      std::make_shared<const tools::message_tool::MessageTool>(tools::message_tool::MessageParts{pool}));
}

}  // namespace vexo::server
