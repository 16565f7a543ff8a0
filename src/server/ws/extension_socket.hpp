#pragma once
// GET /ws/extension: the socket of the browser-extension relay. The relay (this executable in relay mode)
// connects without an Origin header; a request that carries one comes from a page or an extension directly
// and is refused. The bridge that serves the socket is not built yet, so an admitted request is answered
// 501 rather than upgraded to a socket nobody serves.
#include "server/ws_handler.hpp"

namespace vexo::server::ws {

WsResult extension_ws_upgrade(const WsCall& call);

}  // namespace vexo::server::ws
