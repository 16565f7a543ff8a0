#pragma once
// The runner's services as the agent benchmarks set them up: a database and a tool registry of the bench's
// choosing, an empty provider list, default model selection, a four-thread concurrency controller that never
// probes, and no hooks, roles, skills or clock of their own.
#include <memory>

#include "agent/runner.hpp"
#include "db/pool.hpp"
#include "tools/registry.hpp"

namespace vexo::bench {

agent::RunServices run_services(const db::DbPool& pool, std::shared_ptr<tools::ToolRegistry> registry);

}  // namespace vexo::bench
