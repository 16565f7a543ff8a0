/*
 * Connects the bot tool to the agent layer through three adapters, each turning one of the tool's
 * interfaces into calls on a service and moving the results into the tool's own types. The bot_*
 * functions wrap a service, or return null when there is none. register_bot_tool uses two of them
 * to complete the tool before it enters the registry; the orchestrator reaches the tool through a
 * cell instead.
 */
#include "server/startup/bot_tool_services.hpp"

#include <limits>
#include <utility>

#include "tools/bot/bot_tool.hpp"

namespace vexo::server {
namespace {

namespace orchestration = agent::orchestration;

// The answer of the adapter's calls once the orchestrator they point to is gone.
constexpr std::string_view kStopped = "the orchestrator has stopped";

// More hits than any answer shows: what a negative limit ("no cap") asks of the search.
constexpr std::size_t kUncappedHits = 10000;

// Takes the result by value so its strings can be moved across instead of copied.
tools::bot::SubAgentResult bot_result(orchestration::SubAgentResult result) {
  return {std::move(result.task_id), std::move(result.output), std::move(result.error), result.success};
}

// Holds the orchestrator weakly: it reaches the tool registry (through the runner), and the registry holds
// this adapter, so a strong handle would keep both alive forever.
class OrchestratorAdapter final : public tools::bot::SubAgentOrchestrator {
 public:
  explicit OrchestratorAdapter(const std::shared_ptr<orchestration::OrchestratorHandle>& handle) : handle_(handle) {}

  std::expected<tools::bot::SubAgentResult, std::string> spawn(tools::bot::SubAgentRequest request,
                                                               std::stop_token stop) override {
    // The fields are matched by position, so this list must follow the declared order of
    // orchestration::SubAgentRequest. Two swapped strings would still compile.
    orchestration::SubAgentRequest forwarded{std::move(request.prompt),     std::move(request.description),
                                             std::move(request.agent_type), std::move(request.model_override),
                                             std::move(request.session_id), std::move(request.session_key),
                                             std::move(request.user_id),    request.wait};
    // The locked handle keeps the orchestrator alive until this call returns, even if its last
    // other owner lets go meanwhile.
    const auto handle = handle_.lock();
    if (!handle) return std::unexpected(std::string(kStopped));
    auto result = handle->spawn_subagent(std::move(forwarded), std::move(stop));
    if (!result) return std::unexpected(result.error());
    return bot_result(std::move(*result));
  }

  // Hands the task to run_decomposed, with the same lock and the same error when the orchestrator
  // is gone as spawn.
  std::expected<tools::bot::SubAgentResult, std::string> orchestrate(std::string task, std::string user_id,
                                                                     std::string session_id,
                                                                     std::stop_token stop) override {
    const auto handle = handle_.lock();
    if (!handle) return std::unexpected(std::string(kStopped));
    auto result = handle->run_decomposed(std::move(task), std::move(user_id), std::move(session_id), std::move(stop));
    if (!result) return std::unexpected(result.error());
    return bot_result(std::move(*result));
  }

  std::expected<void, std::string> cancel(std::string_view task_id) override {
    const auto handle = handle_.lock();
    if (!handle) return std::unexpected(std::string(kStopped));
    return handle->cancel_task(task_id);
  }

  std::expected<std::string, std::string> status(std::string_view task_id) override {
    const auto handle = handle_.lock();
    if (!handle) return std::unexpected(std::string(kStopped));
    return handle->task_status_text(task_id);
  }

  std::vector<tools::bot::ActiveSubAgent> list_active() override {
    const auto handle = handle_.lock();
    // There is no error to return through this interface, so a stopped orchestrator looks like one
    // without active tasks.
    if (!handle) return {};
    std::vector<tools::bot::ActiveSubAgent> active;
    for (auto& entry : handle->list_active()) {
      active.push_back({std::move(entry.task_id), std::move(entry.description), std::move(entry.status)});
    }
    return active;
  }

 private:
  std::weak_ptr<orchestration::OrchestratorHandle> handle_;
};

// Shares ownership of its service, unlike the orchestrator's adapter, so the deliberator lives at
// least as long as this object.
class DeliberatorAdapter final : public tools::bot::AdvisorDeliberator {
 public:
  explicit DeliberatorAdapter(std::shared_ptr<orchestration::advisors::AdvisorDeliberator> deliberator)
      : deliberator_(std::move(deliberator)) {}
  std::expected<std::string, std::string> deliberate(std::string_view task, std::stop_token stop) override {
    return deliberator_->deliberate(task, std::move(stop));
  }

 private:
  std::shared_ptr<orchestration::advisors::AdvisorDeliberator> deliberator_;
};

class MemorySearchAdapter final : public tools::bot::MemorySearch {
 public:
  explicit MemorySearchAdapter(std::shared_ptr<agent::memory::MemorySearcher> searcher)
      : searcher_(std::move(searcher)) {}
  std::vector<tools::bot::MemorySearchHit> search(std::string_view query, std::string_view user_id,
                                                  std::int64_t limit) override {
    // Zero asks for no hits and is answered without a search.
    if (limit == 0) return {};
    // A limit of 5 stays 5 and -1 becomes 10000. The sign has to be tested before the cast, which
    // would turn -1 into the largest size_t.
    const std::size_t cap = limit < 0 ? kUncappedHits : static_cast<std::size_t>(limit);
    std::vector<tools::bot::MemorySearchHit> hits;
    for (auto& hit : searcher_->search(query, user_id, cap)) {
      hits.push_back({std::move(hit.key), std::move(hit.value), std::move(hit.namespace_), hit.score});
    }
    return hits;
  }

 private:
  std::shared_ptr<agent::memory::MemorySearcher> searcher_;
};

}  // namespace

std::shared_ptr<tools::bot::SubAgentOrchestrator> bot_orchestrator(
    std::shared_ptr<orchestration::OrchestratorHandle> handle) {
  // Without this check a null handle would give an adapter that answers each request as if the
  // orchestrator had stopped; null lets the caller see that there is none.
  if (!handle) return nullptr;
  return std::make_shared<OrchestratorAdapter>(handle);
}

std::shared_ptr<tools::bot::AdvisorDeliberator> bot_deliberator(
    std::shared_ptr<orchestration::advisors::AdvisorDeliberator> deliberator) {
  // The adapter calls its service without a null check, so a missing one must be caught here.
  // bot_memory_search does the same for the searcher.
  if (!deliberator) return nullptr;
  return std::make_shared<DeliberatorAdapter>(std::move(deliberator));
}

std::shared_ptr<tools::bot::MemorySearch> bot_memory_search(std::shared_ptr<agent::memory::MemorySearcher> searcher) {
  if (!searcher) return nullptr;
  return std::make_shared<MemorySearchAdapter>(std::move(searcher));
}

// The tool is registered as a const object, so its services have to be added beforehand.
void register_bot_tool(tools::ToolRegistry& registry, const db::DbPool& pool,
                       std::shared_ptr<tools::bot::OrchestratorCell> orchestrator,
                       std::shared_ptr<orchestration::advisors::AdvisorDeliberator> deliberator,
                       std::shared_ptr<agent::memory::MemorySearcher> searcher) {
  tools::bot::BotTool tool(pool, std::move(orchestrator));
  // with_advisors is called on the moved-from tool and its result assigned back, so the tool is
  // whole again before the next step. A null service skips the step and leaves the tool as it was.
  if (auto adapted = bot_deliberator(std::move(deliberator))) tool = std::move(tool).with_advisors(std::move(adapted));
  if (auto adapted = bot_memory_search(std::move(searcher))) {
    tool = std::move(tool).with_memory_search(std::move(adapted));
  }
  registry.register_tool(std::make_shared<const tools::bot::BotTool>(std::move(tool)));
}

}  // namespace vexo::server
