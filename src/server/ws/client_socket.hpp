#pragma once
// GET /ws: the web UI's one socket. The UI authenticates with its access token in a frame, then starts and
// steers chats over it, and receives every event published on the client hub. Each connection runs on a
// thread of its own that reads and handles frames one at a time; hub events are forwarded as they are
// published (see HubForwarder) except while a frame is handled, so an event published meanwhile follows
// that frame's replies.
#include <memory>
#include <stop_token>
#include <string>

#include "net/websocket.hpp"
#include "server/app_state.hpp"
#include "server/http/ws_handler.hpp"
#include "server/ws/connection.hpp"

namespace vexo::server::ws {

// Accepts the upgrade (INFO "ws upgrade request received") and serves the connection with
// handle_client_ws.
WsResult client_ws_upgrade(const WsCall& call, const ClientWsOptions& options);

// Serves one connection until the client leaves, a send fails, the handshake fails (close 1008), the hub
// closes or `stop` is requested. Runs started from it are not cancelled when it ends.
void handle_client_ws(std::shared_ptr<net::WebSocket> socket, std::stop_token stop,
                      std::shared_ptr<const AppState> state, std::string token_secret, ClientWsOptions options);

}  // namespace vexo::server::ws
