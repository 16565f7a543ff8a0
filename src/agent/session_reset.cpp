#include "agent/session_reset.hpp"

namespace vexo::agent {

std::expected<void, common::AppError> reset_session_history(const Runner& runner, std::string_view session_key,
                                                            std::string_view user_id) {
  const std::string_view key = session_key.empty() ? std::string_view("default") : session_key;
  const SessionStore& store = runner.services().sessions;
  // The same find-or-create a run does, so the reset reaches exactly the session the next run continues.
  auto session = runner::create_session(store, key, user_id);
  if (!session) return std::unexpected(session.error());
  return runner::reset_session_history(store, session->id);
}

}  // namespace vexo::agent
