#pragma once
// The agent tool "event": creates, lists, pauses, resumes, deletes, runs and shows the history of the scheduled
// tasks in cron_jobs, the same table the tasks API and the scheduler use. A one-shot task ("in 5 minutes")
// becomes a cron expression with a fixed year, which matches once.
#include <date/date.h>

#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "tools/tool.hpp"

namespace vexo::tools::event_tool {

// Answers an agent task's prompt: the reply, or the error text.
using AgentTaskRunner =
    std::function<std::expected<std::string, std::string>(std::string_view prompt, std::stop_token stop)>;

// The current local wall-clock time, against which one-shot tasks are written.
using LocalNow = std::function<date::local_seconds()>;

// The one-shot cron expression for a relative time ("in 90 seconds", "5 min", "in 2 hours") from `now`:
// "second minute hour day month * year" in local time, no leading zeros. Nothing for an unreadable text.
std::optional<std::string> relative_to_cron(std::string_view at, date::local_seconds now);

class EventTool final : public Tool {
 public:
  explicit EventTool(db::DbPool pool, LocalNow now = {});

  // Agent tasks run through `runner` (the advisors' deliberation); without one they fail when run here.
  EventTool with_runner(AgentTaskRunner runner) &&;

  std::string_view name() const override { return "event"; }
  std::string description() const override;
  nlohmann::json schema() const override;
  bool requires_approval() const override { return false; }
  ToolResult execute(const ToolContext& context, nlohmann::json input, std::stop_token stop) const override;

  // The action of one input. The run action runs a command task as runs started by hand do and waits for it;
  // a stop kills the command and records the run as failed.
  ToolResult run(const nlohmann::json& input, std::stop_token stop) const;

 private:
  ToolResult create(const nlohmann::json& input, const std::string& name) const;
  ToolResult list() const;
  ToolResult run_task(const std::string& name, std::stop_token stop) const;
  ToolResult history(const std::string& name) const;

  db::DbPool pool_;
  LocalNow now_;
  AgentTaskRunner runner_;
};

}  // namespace vexo::tools::event_tool
