#pragma once
// Auto-continuation: while the session has an active objective, a reply that stops to ask for permission
// (or only announces its plan) is answered by the runner itself with a hidden instruction to go on, at most
// three times per run.
#include <string_view>

#include "agent/run_seams.hpp"
#include "agent/session_store.hpp"

namespace vexo::agent::runner {

inline constexpr std::uint64_t kMaxAutoContinuations = 3;
inline constexpr std::string_view kContinuationMessage =
    "<system>Continue with your current objective. Do not ask for permission \xE2\x80\x94 use your tools to make "
    "progress.</system>";

// True when the lower-cased text contains one of the fixed permission or plan phrases (ASCII apostrophes).
bool is_permission_question(std::string_view text);

class PermissionContinuation final : public AutoContinuation {
 public:
  explicit PermissionContinuation(SessionStore sessions) : sessions_(std::move(sessions)) {}
  // Stores the continuation message (metadata {"hidden":true}) and answers true when the objective is set,
  // fewer than three continuations ran and the reply asks for permission.
  bool maybe_continue(const ContinuationInput& input) override;

 private:
  SessionStore sessions_;
};

}  // namespace vexo::agent::runner
