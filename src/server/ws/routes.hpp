#pragma once
// Registers the socket endpoints under their route handler names: "ws::client_ws_upgrade" (/ws),
// "ws::agent_ws" (/api/v1/agent/ws) and "ws::extension_ws_upgrade" (/ws/extension).
#include "server/ws/connection.hpp"
#include "server/ws_handler.hpp"

namespace vexo::server::ws {

void add_routes(WsHandlers& handlers, ClientWsOptions options = {});

}  // namespace vexo::server::ws
