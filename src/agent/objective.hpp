#pragma once
// Objective detection: once per run, on a thread of its own, a model classifies the user's latest message
// against the session's active objective and sets, replaces or clears it. Nothing waits for it; its outcome
// shows from the session's next run on.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/provider_list.hpp"
#include "agent/run_seams.hpp"
#include "db/pool.hpp"

namespace vexo::agent::runner {

// The model's answer.
struct ObjectiveResult {
  std::string action;     // acted on only when "set", "update" or "clear"
  std::string objective;  // empty when absent
};

// The classification prompt for the current objective ("none" when empty) and the user's message.
std::string objective_prompt(std::string_view current_objective, std::string_view user_message);
// Reads a cleaned reply strictly: an object by key or an array [action, objective?]; the reader's message
// otherwise.
std::expected<ObjectiveResult, std::string> parse_objective_result(std::string_view text);
// One detection, on the caller's thread: first provider, one request, then the session's active task.
void detect_objective(const std::string& session_id, const std::string& user_message, const db::DbPool& db,
                      const ProviderList& providers);

class ObjectiveDetection final : public ObjectiveDetector {
 public:
  ObjectiveDetection(db::DbPool db, std::shared_ptr<const ProviderList> providers)
      : db_(std::move(db)), providers_(std::move(providers)) {}
  // Starts detect_objective on a detached thread.
  void start(const std::string& session_id, const std::string& user_text) override;

 private:
  db::DbPool db_;
  std::shared_ptr<const ProviderList> providers_;
};

}  // namespace vexo::agent::runner
