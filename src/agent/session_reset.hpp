#pragma once
// Clearing a conversation from the UI: the stored history of the session that runs under a session key use.
#include <expected>
#include <string_view>

#include "agent/runner.hpp"
#include "common/error.hpp"

namespace vexo::agent {

// Deletes the messages of the session's chat, then clears its counters, summary and compaction state. The
// session is the one a run with this key and user works in (key "" is "default"; user "" the agent's own).
// A run streaming in that session is not stopped. Fails with the first database error.
std::expected<void, common::AppError> reset_session_history(const Runner& runner, std::string_view session_key,
                                                            std::string_view user_id);

}  // namespace vexo::agent
