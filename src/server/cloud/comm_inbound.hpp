#pragma once
// Messages the cloud delivers through the active comms plugin: install events go to the app registry, chat
// messages ("chat", "dm", "agent_space") start an agent run whose answer goes back to the conversation,
// anything else reaches the web UI as "comm_message". Every message runs on a thread of its own, so the
// plugin's reader is never held up.
#include <memory>
#include <string>
#include <string_view>

#include "comm/comm_plugin.hpp"
#include "pakt/install_event.hpp"
#include "server/app_state.hpp"

namespace vexo::server {

// The comms manager's inbound handler. It holds the state weakly: the state owns the manager that holds it.
comm::MessageHandler comm_message_handler(std::weak_ptr<const AppState> state);

// Routes one inbound message by its topic (see the header comment).
void handle_comm_message(const AppState& state, comm::CommMessage message);

// Hands an install event to the app registry and tells the UI "tool_event" or "tool_error". A tool_id that
// could name a path outside the apps' folder is refused before anything is touched.
void handle_install_event(const AppState& state, const pakt::InstallEvent& event);

// The id of the active role whose name, lower-cased with blanks turned into "-", is the slug; "" for none.
std::string find_role_by_slug(const AppState& state, std::string_view slug);

}  // namespace vexo::server
