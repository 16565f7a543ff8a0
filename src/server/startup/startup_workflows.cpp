/*
 * Connects the event bus to the server: a tool built on the bus is registered, and the receiving
 * side moves into a dispatcher.
 */
#include "server/startup/startup_workflows.hpp"

#include "tools/control/emit_tool.hpp"

namespace vexo::server {

void register_event_tools(tools::ToolRegistry& registry, const tools::EventBus& bus) {
  registry.register_tool(std::make_shared<tools::EmitTool>(bus));
}

std::jthread start_event_dispatcher(tools::EventReceiver receiver,
                                    std::shared_ptr<workflow::EventSubscriptions> subscriptions,
                                    std::shared_ptr<workflow::WorkflowManager> manager) {
  auto dispatcher =
      std::make_shared<workflow::EventDispatcher>(std::move(receiver), std::move(subscriptions), std::move(manager));
  // The captured shared_ptr keeps the dispatcher alive until run returns, as no other owner
  // remains.
  return std::jthread([dispatcher](std::stop_token stop) { dispatcher->run(stop); });
}

}  // namespace vexo::server
