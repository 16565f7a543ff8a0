/*
 * Builds the service bundle for a Runner, giving the session store and the direct database handle
 * the same pool and moving in the caller's reference to the tool registry.
 */
#include "run_services.hpp"

#include "pakt/hooks.hpp"

namespace vexo::bench {

agent::RunServices run_services(const db::DbPool& pool, std::shared_ptr<tools::ToolRegistry> registry) {
  // The provider list starts empty; a benchmark that needs a model reply fills it before building
  // the Runner, as BenchRunner does.
  return agent::RunServices{
      .sessions = agent::SessionStore(pool),
      .providers = std::make_shared<agent::ProviderList>(),
      .tools = std::move(registry),
      .db = pool,
      .selector = std::make_shared<agent::memory::selector::ModelSelector>(config::ModelsConfig{}),
      .concurrency =
          std::make_shared<agent::orchestration::ConcurrencyController>(agent::orchestration::ConcurrencyOptions{
              .hardware_threads = 4, .probe = {}, .clock = nullptr, .run_probe = false}),
      .hooks = std::make_shared<pakt::HookDispatcher>(),
      .roles = std::make_shared<agent::SharedRoles>(),
      .skills = std::nullopt,
      .clock = nullptr,
      .extensions = {},
  };
}

}  // namespace vexo::bench
