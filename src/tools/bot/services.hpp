#pragma once
// The services the "agent" tool reaches above the tools layer (sub-agents, advisor deliberation, memory
// search), declared here as small interfaces and implemented where those services live, so this library
// needs nothing above it.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::tools::bot {

// One sub-agent to start on behalf of the calling run.
struct SubAgentRequest {
  std::string prompt;
  std::string description;
  std::string agent_type;
  std::string model_override;  // empty: none
  std::string session_id;      // the calling run's
  std::string session_key;     // the calling run's
  std::string user_id;
  bool wait = true;  // false: start in the background and answer at once
  bool operator==(const SubAgentRequest&) const = default;
};

struct SubAgentResult {
  std::string task_id;
  std::string output;
  std::optional<std::string> error;
  bool success = false;
  bool operator==(const SubAgentResult&) const = default;
};

// A running sub-agent as the orchestrator lists it.
struct ActiveSubAgent {
  std::string task_id;
  std::string description;
  std::string status;
  bool operator==(const ActiveSubAgent&) const = default;
};

// Every failure is a text the tool shows after its own words.
class SubAgentOrchestrator {
 public:
  virtual ~SubAgentOrchestrator() = default;
  virtual std::expected<SubAgentResult, std::string> spawn(SubAgentRequest request, std::stop_token stop) = 0;
  // Decomposes the task and runs the parts as sub-agents.
  virtual std::expected<SubAgentResult, std::string> orchestrate(std::string task, std::string user_id,
                                                                 std::string session_id, std::stop_token stop) = 0;
  virtual std::expected<void, std::string> cancel(std::string_view task_id) = 0;
  virtual std::expected<std::string, std::string> status(std::string_view task_id) = 0;
  virtual std::vector<ActiveSubAgent> list_active() = 0;
};

// Start-up creates the cell empty, hands it to the tool and fills it once the orchestrator exists.
class OrchestratorCell {
 public:
  // Only the first call stores; false when the cell was already filled.
  bool set(std::shared_ptr<SubAgentOrchestrator> orchestrator) {
    std::lock_guard lock(mutex_);
    if (orchestrator_) return false;
    orchestrator_ = std::move(orchestrator);
    return true;
  }
  std::shared_ptr<SubAgentOrchestrator> get() const {
    std::lock_guard lock(mutex_);
    return orchestrator_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<SubAgentOrchestrator> orchestrator_;
};

class AdvisorDeliberator {
 public:
  virtual ~AdvisorDeliberator() = default;
  // The advisors' merged answer; empty when no advisor took part.
  virtual std::expected<std::string, std::string> deliberate(std::string_view task, std::stop_token stop) = 0;
};

struct MemorySearchHit {
  std::string key;
  std::string value;
  std::string namespace_;
  double score = 0.0;
  bool operator==(const MemorySearchHit&) const = default;
};

class MemorySearch {
 public:
  virtual ~MemorySearch() = default;
  // The user's best hits, at most limit (none for 0, no cap when negative); never fails.
  virtual std::vector<MemorySearchHit> search(std::string_view query, std::string_view user_id, std::int64_t limit) = 0;
};

}  // namespace vexo::tools::bot
