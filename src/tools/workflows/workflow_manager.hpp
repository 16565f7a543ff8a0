#pragma once
// WorkflowManager: the operations on workflows offered to the "work" tool, and through the workflow engine's
// name for it to routes, the scheduler, role workers and the event dispatcher. Declared here so the tool
// reaches the engine without depending on it; implemented once by the server; every failure is a text meant
// for the caller.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/tool.hpp"

namespace vexo::tools::workflows {

// The summary of one stored workflow.
struct WorkflowInfo {
  std::string id;
  std::string name;
  std::string version;
  std::string description;
  bool is_enabled = true;
  std::uint64_t trigger_count = 0;
  std::uint64_t activity_count = 0;
  bool operator==(const WorkflowInfo&) const = default;
};

// One run, as its row says.
struct WorkflowRunInfo {
  std::string id;
  std::string workflow_id;
  std::string status;
  std::string trigger_type;
  std::optional<std::int64_t> total_tokens_used;
  std::optional<std::string> error;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> completed_at;
  bool operator==(const WorkflowRunInfo&) const = default;
};

// Keys "id", "name", "version", "description", "isEnabled", "triggerCount", "activityCount" in that order.
nlohmann::ordered_json to_json(const WorkflowInfo& info);
// Keys "id", "workflowId", "status", "triggerType", "totalTokensUsed", "error", "startedAt", "completedAt".
nlohmann::ordered_json to_json(const WorkflowRunInfo& info);

class WorkflowManager {
 public:
  virtual ~WorkflowManager() = default;

  virtual std::vector<WorkflowInfo> list() = 0;
  virtual std::expected<WorkflowInfo, std::string> install(const std::string& code) = 0;
  virtual std::expected<void, std::string> uninstall(const std::string& id_or_name) = 0;
  virtual std::expected<WorkflowInfo, std::string> find(const std::string& query) = 0;
  // Starts a run of an installed workflow in the background and returns its id. Tool calls run with the
  // main entity's permissions and the given origin (User for "manual", System for "cron", the calling
  // tool call's for "agent").
  virtual std::expected<std::string, std::string> run(const std::string& workflow_id, nlohmann::json inputs,
                                                      const std::string& trigger_type, Origin origin) = 0;
  virtual std::expected<WorkflowRunInfo, std::string> get_run(const std::string& run_id) = 0;
  virtual std::vector<WorkflowRunInfo> list_runs(const std::string& workflow_id, std::int64_t limit) = 0;
  virtual std::expected<bool, std::string> toggle(const std::string& workflow_id) = 0;
  virtual std::expected<WorkflowInfo, std::string> create(const std::string& name, const std::string& definition) = 0;
  // Starts an inline run of a role's automation in the background and returns its id. Tool calls run with
  // the role's permissions and the given origin (System for "schedule" and "heartbeat", the event's for
  // "event").
  virtual std::expected<std::string, std::string> run_inline(std::string definition, nlohmann::json inputs,
                                                             const std::string& trigger_type,
                                                             const std::string& role_id,
                                                             std::optional<std::string> emit, Origin origin) = 0;
  // Stops an active run at once: nothing it does afterwards is recorded or announced.
  virtual std::expected<void, std::string> cancel(const std::string& run_id) = 0;
  virtual void cancel_role_runs(const std::string& role_id) = 0;
};

}  // namespace vexo::tools::workflows
