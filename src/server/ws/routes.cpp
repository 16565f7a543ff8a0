/*
 * Binds the three endpoint functions to their names; an entry already under a name is replaced,
 * and the /ws handler keeps its own options for every upgrade it serves.
 */
#include "server/ws/routes.hpp"

#include <utility>

#include "server/ws/agent_socket.hpp"
#include "server/ws/client_socket.hpp"
#include "server/ws/extension_socket.hpp"

namespace vexo::server::ws {

void add_routes(WsHandlers& handlers, ClientWsOptions options) {
  handlers.insert_or_assign("ws::client_ws_upgrade", [options = std::move(options)](const WsCall& call) {
    return client_ws_upgrade(call, options);
  });
  handlers.insert_or_assign("ws::agent_ws", agent_ws);
  handlers.insert_or_assign("ws::extension_ws_upgrade", extension_ws_upgrade);
}

}  // namespace vexo::server::ws
