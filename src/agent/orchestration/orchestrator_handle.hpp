#pragma once
// OrchestratorHandle: what the agent tool and start-up may ask of the orchestrator, and the set-once slot
// through which they reach it (empty until start-up has built it).
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::agent::orchestration {

// One sub-agent to start on behalf of a parent session.
struct SubAgentRequest {
  std::string prompt{};       // sent as the sub-agent's user message
  std::string description{};  // short label kept in its row and in the active list
  std::string agent_type{};   // "explore", "plan", anything else is "general"
  std::string model_override{};
  std::string caller_session{};  // carried along, not used
  std::string parent_session_key{};
  std::string user_id{};
  bool wait = true;  // false: start in the background and return at once
};

struct SubAgentResult {
  std::string task_id{};
  std::string output{};
  std::optional<std::string> error{};
  bool success = false;
  bool operator==(const SubAgentResult&) const = default;
};

// A sub-agent running in this process.
struct ActiveSubAgent {
  std::string task_id{};
  std::string description{};
  std::string status{};  // "running"
  bool operator==(const ActiveSubAgent&) const = default;
};

class OrchestratorHandle {
 public:
  virtual ~OrchestratorHandle() = default;
  // Runs (or, without wait, starts) one sub-agent. A waiting caller whose stop fires cancels it.
  virtual std::expected<SubAgentResult, std::string> spawn_subagent(SubAgentRequest request,
                                                                    std::stop_token stop = {}) = 0;
  // Breaks the task into sub-tasks and runs them as a dependency graph; stop cancels every sub-agent.
  virtual std::expected<SubAgentResult, std::string> run_decomposed(std::string task, std::string user_id,
                                                                    std::string parent_session_key,
                                                                    std::stop_token stop = {}) = 0;
  // Cancels a running sub-agent, or the unfinished children of a finished task; always succeeds.
  virtual std::expected<void, std::string> cancel_task(std::string_view task_id) = 0;
  // "Task: ...\nDescription: ...\nStatus: ..." from memory, else from the task's row.
  virtual std::expected<std::string, std::string> task_status_text(std::string_view task_id) = 0;
  virtual std::vector<ActiveSubAgent> list_active() = 0;
  // Settles or re-runs the unfinished work of the previous process; returns once every row is handled.
  virtual void recover_pending_tasks() = 0;
};

// Filled once by start-up; readers get nothing until then.
class OrchestratorSlot {
 public:
  // The second call is an internal error: "orchestrator handle set twice".
  std::expected<void, std::string> set(std::shared_ptr<OrchestratorHandle> handle) {
    std::lock_guard lock(mutex_);
    if (handle_) return std::unexpected(std::string("orchestrator handle set twice"));
    handle_ = std::move(handle);
    return {};
  }
  std::shared_ptr<OrchestratorHandle> get() const {
    std::lock_guard lock(mutex_);
    return handle_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<OrchestratorHandle> handle_;
};

}  // namespace vexo::agent::orchestration
