#pragma once
// GET /ws/extension: the socket of the browser-extension relay (this executable in relay mode). The relay
// presents the extension token (<data dir>/.extension-token) as a bearer token and sends no Origin header;
// a request with an Origin (a page or an extension directly) is refused 403, one without the token 401.
// An admitted socket registers with the extension bridge after its first message and carries the bridge's
// requests out and the extension's answers back.
#include <cstddef>
#include <memory>
#include <stop_token>

#include "browser/extension_bridge.hpp"
#include "net/websocket.hpp"
#include "server/http/ws_handler.hpp"

namespace vexo::server::ws {

// An extension message may carry a full-screen screenshot: the browser's own limit toward a host.
inline constexpr std::size_t kExtensionMessageLimit = 64 * 1024 * 1024;

WsResult extension_ws_upgrade(const WsCall& call);

// Serves one upgraded socket until it ends: the first message names the browser, then requests go out
// on a writer thread while this thread reads the answers.
void handle_extension_ws(net::WebSocket& socket, std::shared_ptr<browser::ExtensionBridge> bridge,
                         std::stop_token stop);

}  // namespace vexo::server::ws
