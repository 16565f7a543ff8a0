#pragma once
// The start-up steps of workflows: the "emit" tool, the workflow manager, and the event dispatcher's
// thread that owns the event bus's receiving side.
#include <memory>
#include <thread>

#include "server/workflows/workflow_manager.hpp"
#include "tools/event_bus.hpp"
#include "tools/registry.hpp"
#include "workflow/events.hpp"

namespace vexo::server {

// Registers the tools built from the event bus ("emit").
void register_event_tools(tools::ToolRegistry& registry, const tools::EventBus& bus);

// Starts the dispatcher on a thread of its own; the thread ends when its stop is requested or every
// sender of the bus is gone.
std::jthread start_event_dispatcher(tools::EventReceiver receiver,
                                    std::shared_ptr<workflow::EventSubscriptions> subscriptions,
                                    std::shared_ptr<workflow::WorkflowManager> manager);

}  // namespace vexo::server
