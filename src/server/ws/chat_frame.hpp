#pragma once
// A "chat" frame: the web UI sending a user message to the agent (main window, prompt window or a role's
// chat). Drops resent frames, acknowledges the message on the hub, hands install codes to their redemption, turns image
// paths into attachments, refuses an empty message and hands the rest to chat dispatch.
#include <string>
#include <string_view>

#include "server/ws/connection.hpp"
#include "server/ws/frame.hpp"

namespace vexo::server::ws {

// The session key of a chat: "role:<role>:<channel>" ("web" for an empty channel) for a role, else the
// frame's session id.
std::string chat_session_key(std::string_view session_id, std::string_view role_id, std::string_view channel);

// Handles one "chat" frame; returns once the run is queued (or the frame was answered without one).
void dispatch_chat(ClientConnection& connection, const ClientFrame& frame);

}  // namespace vexo::server::ws
