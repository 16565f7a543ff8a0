#pragma once
// The "agent" tool's view of the orchestrator, the advisor deliberation and the memory search: adapters
// from the tool's small interfaces to the services of the agent layer, and the tool's registration.
#include <memory>

#include "agent/memory/search_adapter.hpp"
#include "agent/orchestration/advisors/runner.hpp"
#include "agent/orchestration/orchestrator_handle.hpp"
#include "db/pool.hpp"
#include "tools/bot/services.hpp"
#include "tools/registry.hpp"

namespace vexo::server {

std::shared_ptr<tools::bot::SubAgentOrchestrator> bot_orchestrator(
    std::shared_ptr<agent::orchestration::OrchestratorHandle> handle);
std::shared_ptr<tools::bot::AdvisorDeliberator> bot_deliberator(
    std::shared_ptr<agent::orchestration::advisors::AdvisorDeliberator> deliberator);
std::shared_ptr<tools::bot::MemorySearch> bot_memory_search(std::shared_ptr<agent::memory::MemorySearcher> searcher);

// Registers "agent" over the pool and the cell; the two services are optional (null leaves them out).
void register_bot_tool(tools::ToolRegistry& registry, const db::DbPool& pool,
                       std::shared_ptr<tools::bot::OrchestratorCell> orchestrator,
                       std::shared_ptr<agent::orchestration::advisors::AdvisorDeliberator> deliberator,
                       std::shared_ptr<agent::memory::MemorySearcher> searcher);

}  // namespace vexo::server
