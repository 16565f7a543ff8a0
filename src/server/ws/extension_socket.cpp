#include "server/ws/extension_socket.hpp"

#include "server/http_app.hpp"
#include "server/request_gate.hpp"

namespace vexo::server::ws {

WsResult extension_ws_upgrade(const WsCall& call) {
  if (call.request.header("origin")) return middleware::json_error(403, kForbiddenOrigin);
  return middleware::json_error(kNotImplementedStatus, "not implemented");
}

}  // namespace vexo::server::ws
