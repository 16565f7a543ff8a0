#pragma once
// Registers the socket endpoints under their route handler names: "ws::client_ws_upgrade" (/ws),
// "ws::agent_ws" (/api/v1/agent/ws) and "ws::extension_ws_upgrade" (/ws/extension).
#include "server/http/ws_handler.hpp"
#include "server/ws/connection.hpp"

namespace vexo::server::ws {

void add_routes(WsHandlers& handlers, ClientWsOptions options = {});

}  // namespace vexo::server::ws
