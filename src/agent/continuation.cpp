/*
 * Decides whether a reply that pauses for permission is answered automatically, and if so appends
 * a hidden user message to the session. An active objective, the per-run limit and the phrase
 * search are checked in that order, and the first that fails ends the decision with nothing
 * stored.
 */
#include "agent/continuation.hpp"

#include <array>

#include "agent/run_loop.hpp"
#include "common/log.hpp"
#include "common/text.hpp"

namespace vexo::agent::runner {
namespace {

// Entries must be lower case, because the searched text is lower-cased first. The size must match
// the list: a missing entry would become an empty phrase, which is found in every text.
constexpr std::array<std::string_view, 28> kPermissionPhrases = {
    "should i continue",
    "shall i continue",
    "would you like me to continue",
    "want me to continue",
    "would you like me to proceed",
    "shall i proceed",
    "should i proceed",
    "want me to proceed",
    "would you like me to go ahead",
    "shall i go ahead",
    "ready to proceed",
    "let me know if you'd like me to",
    "let me know if you want me to",
    "let me know when you're ready",
    "do you want me to",
    "would you like me to",
    "i can continue",
    "i can proceed",
    "if you'd like, i can",
    "if you want, i can",
    "here's what i plan to do next",
    "here is what i plan to do",
    "my plan is to",
    "the next step would be",
    "the next steps would be",
    "next steps:",
    "i'll wait for your",
    "awaiting your",
};

}  // namespace

bool is_permission_question(std::string_view text) {
  const std::string lower = common::text::to_lower(text);
  for (const auto phrase : kPermissionPhrases) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

bool PermissionContinuation::maybe_continue(const ContinuationInput& input) {
  if (input.active_objective.empty()) return false;
  // The count covers continuations already made, so 0, 1 and 2 pass and 3 stops.
  if (input.continuations_so_far >= kMaxAutoContinuations) return false;
  if (!is_permission_question(input.reply_text)) return false;
  VLOG_INFO(kLogTarget, "auto-continuing: agent paused mid-task",
            {{"iteration", input.iteration},
             {"session_id", input.session_id},
             {"auto_continuations", input.continuations_so_far + 1}});
  // A failed store is not reported: the next pass then runs without the message.
  (void)append_session_message(sessions_, input.session_id, "user", kContinuationMessage, std::nullopt, std::nullopt,
                               std::string(R"({"hidden":true})"));
  return true;
}

}  // namespace vexo::agent::runner
