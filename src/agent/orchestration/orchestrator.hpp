#pragma once
// Orchestrator: runs agent work beside the conversation that asked for it. A sub-agent is one run of the
// runner on a session of its own with a short role prompt, recorded as a pending_tasks row so that
// unfinished work survives a restart; while it runs here it is listed with the token that cancels it.
// Row writes are fire-and-forget: a failed write is dropped and the work goes on.
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "agent/lanes.hpp"
#include "agent/orchestration/orchestrator_handle.hpp"
#include "agent/runner.hpp"
#include "common/clock.hpp"
#include "db/pool.hpp"
#include "db/queries/pending_tasks.hpp"

namespace vexo::agent::orchestration {

// A sub-agent's answer, or its error text ("Cancelled" when its token fired).
using SubAgentOutcome = std::expected<std::string, std::string>;

struct OrchestratorServices {
  std::shared_ptr<Runner> runner;
  db::DbPool db;
  std::shared_ptr<LaneManager> lanes;  // where recovered work runs; none: a thread of its own
  common::Clock* clock = nullptr;      // ages of recovered rows; null: the system clock
};

// "subagent:" + parent session key + ":" + the task's own id: the session a sub-agent works in.
std::string subagent_session_key(std::string_view parent_session_key, std::string_view task_id);

// The run request of a sub-agent: channel "subagent", origin System, no memory extraction afterwards.
RunRequest subagent_run_request(std::string session_key, std::string prompt, std::string system_prompt,
                                std::string model_override, std::string user_id, std::stop_token cancel);

// Runs the request to its end and collects its text ("Sub-agent completed (no text output)." when none).
// The first error event with a message, a runner that refuses the run ("Failed to start sub-agent: ..."),
// or the token ("Cancelled") make it an error.
SubAgentOutcome run_subagent(const Runner& runner, RunRequest request, std::stop_token cancel);

class Orchestrator final : public OrchestratorHandle {
 public:
  explicit Orchestrator(OrchestratorServices services);
  // Cancels the sub-agents still running in the background.
  ~Orchestrator() override;

  std::expected<SubAgentResult, std::string> spawn_subagent(SubAgentRequest request,
                                                            std::stop_token stop = {}) override;
  std::expected<SubAgentResult, std::string> run_decomposed(std::string task, std::string user_id,
                                                            std::string parent_session_key,
                                                            std::stop_token stop = {}) override;
  std::expected<void, std::string> cancel_task(std::string_view task_id) override;
  std::expected<std::string, std::string> task_status_text(std::string_view task_id) override;
  std::vector<ActiveSubAgent> list_active() override;
  void recover_pending_tasks() override;

 private:
  struct Entry {
    ActiveSubAgent info;
    std::shared_ptr<std::stop_source> cancel;
  };
  // Shared with the background sub-agents, which may outlive a call.
  struct Shared {
    explicit Shared(OrchestratorServices s) : services(std::move(s)) {}
    OrchestratorServices services;
    std::mutex mutex;
    std::map<std::string, Entry, std::less<>> active;
    void remove(const std::string& id);
  };

  static void finish_row(const db::DbPool& db, const std::string& id, const SubAgentOutcome& outcome, bool cancelled);
  void start_recovered(const db::queries::PendingTask& row);

  std::shared_ptr<Shared> shared_;
};

}  // namespace vexo::agent::orchestration
