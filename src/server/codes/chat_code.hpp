#pragma once
// An install code typed into the chat: redeemed like one sent to POST /codes, reported through hub events
// ("code_processing", "code_result", "chat_complete") instead of an answer, and never given to the agent: no
// run starts and no chat is stored.
#include <string>

#include "comm/install_code.hpp"
#include "server/app_state.hpp"
#include "server/codes/code_services.hpp"

namespace vexo::server::codes {

// Runs the whole flow; the chat socket starts it as a job after "chat_ack", so a slow cloud holds up neither that
// chat's other frames nor its events.
void handle_chat_code(const AppState& state, const comm::InstallCode& code, const std::string& session_id,
                      const CodeServices& services);

}  // namespace vexo::server::codes
