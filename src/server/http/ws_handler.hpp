#pragma once
// WebSocket endpoints by route: the pipeline runs the Host check, the origin rule and the route's guard (the
// bearer token on /api/v1), then calls the WebSocket handler registered under the route's handler name.
// Socket folders register their handlers into the table the executable hands to the server, so a new socket
// needs no change to the pipeline.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "net/http_server.hpp"
#include "server/app_state.hpp"
#include "server/http/middleware/answer.hpp"
#include "server/http/middleware/auth.hpp"

namespace vexo::server {

// One upgrade request after routing and its guards.
struct WsCall {
  std::shared_ptr<const AppState> state;  // shared: a connection outlives the request that opened it
  const net::ServerRequest& request;
  const std::optional<middleware::AuthClaims>& claims;  // the verified caller of a bearer-guarded route
  std::string_view token_secret;                        // the access-token secret the gate verifies with
};

// An HTTP answer instead of an upgrade (a refusal), or the accepted upgrade with its session.
using WsResult = std::variant<middleware::Answer, net::WsUpgrade>;
using WsHandler = std::function<WsResult(const WsCall&)>;
// Handlers by the route table's handler name (e.g. "ws::client_ws_upgrade").
using WsHandlers = std::map<std::string, WsHandler, std::less<>>;

}  // namespace vexo::server
