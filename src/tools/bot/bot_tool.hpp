#pragma once
// BotTool, the "agent" tool: the model's handle on its own memory, sub-agents and pending tasks, past
// sessions, the current context, advisor deliberation and questions to the user. Each call names a
// resource (or lets its action imply one) and is handed to that resource's handler.
#include <memory>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "db/queries/pending_tasks.hpp"
#include "tools/bot/services.hpp"
#include "tools/tool.hpp"

namespace vexo::tools::bot {

class BotTool final : public Tool {
 public:
  BotTool(db::DbPool pool, std::shared_ptr<OrchestratorCell> orchestrator);

  // Each replaces any handle already held and returns the tool.
  BotTool with_advisors(std::shared_ptr<AdvisorDeliberator> deliberator) &&;
  BotTool with_memory_search(std::shared_ptr<MemorySearch> search) &&;

  std::string_view name() const override { return "agent"; }
  std::string description() const override;
  nlohmann::json schema() const override;
  bool requires_approval() const override { return false; }
  ToolResult execute(const ToolContext& context, nlohmann::json input, std::stop_token stop) const override;

  // The body of one call: read the input, settle the resource, dispatch.
  ToolResult run(const ToolContext& context, const nlohmann::json& input, std::stop_token stop) const;

  const db::DbPool& pool() const { return pool_; }
  // The orchestrator once start-up has filled the cell; null before.
  std::shared_ptr<SubAgentOrchestrator> orchestrator() const;
  const std::shared_ptr<AdvisorDeliberator>& deliberator() const { return deliberator_; }
  const std::shared_ptr<MemorySearch>& memory_search() const { return memory_search_; }

 private:
  db::DbPool pool_;
  std::shared_ptr<OrchestratorCell> orchestrator_;
  std::shared_ptr<AdvisorDeliberator> deliberator_;
  std::shared_ptr<MemorySearch> memory_search_;
};

// The resource handlers; each reads "action" and its own members from the input and never fails.
ToolResult memory_action(const BotTool& tool, const nlohmann::json& input, const ToolContext& context);
ToolResult task_action(const BotTool& tool, const nlohmann::json& input, const ToolContext& context,
                       std::stop_token stop);
ToolResult session_action(const BotTool& tool, const nlohmann::json& input, const ToolContext& context);
ToolResult context_action(const BotTool& tool, const nlohmann::json& input, const ToolContext& context);
ToolResult advisors_action(const BotTool& tool, const nlohmann::json& input, std::stop_token stop);
ToolResult ask_action(const nlohmann::json& input);

// "- [{id}] {prompt} — {task_type} ({status})" per task, joined with line breaks.
std::string task_lines(const std::vector<db::queries::PendingTask>& tasks);

}  // namespace vexo::tools::bot
