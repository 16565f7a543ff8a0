#pragma once
// GET /api/v1/agent/ws: programs that hold an access token push events to the web UI. Every JSON text
// message becomes one hub event; nothing is stored, answered or acknowledged.
#include <memory>
#include <stop_token>
#include <string>

#include "net/websocket.hpp"
#include "server/client_hub.hpp"
#include "server/http/ws_handler.hpp"

namespace vexo::server::ws {

// The event a message becomes: its "type" member when the message is an object with a string "type", else
// "agent_event"; the data is the whole message. Nothing when the text is not JSON.
std::optional<HubEvent> agent_message_event(std::string_view text);

// Accepts the upgrade (the bearer guard has already run) and serves it with agent_ws_loop.
WsResult agent_ws(const WsCall& call);

// Publishes each JSON text message in arrival order until the client closes, the connection breaks or `stop`
// is requested. Text that is not JSON, binary messages and pongs are dropped.
void agent_ws_loop(net::WebSocket& socket, ClientHub& hub, std::stop_token stop);

}  // namespace vexo::server::ws
