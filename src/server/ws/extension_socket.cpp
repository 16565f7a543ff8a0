/*
 * Admits a relay by its request headers, then serves its socket with two threads for as long as it
 * lasts. The first message is read before registration, because the bridge is given the browser
 * name together with the request channel. After that a writer thread drains the channel into the
 * socket, while the calling thread reads answers and hands them to the bridge under the
 * connection's id. Whichever side ends first unregisters the connection.
 */
#include "server/ws/extension_socket.hpp"

#include <mutex>
#include <thread>

#include "auth/local_token.hpp"
#include "browser/extension_messages.hpp"
#include "common/log.hpp"
#include "server/http/http_app.hpp"
#include "server/http/request_gate.hpp"
#include "server/ws/frame.hpp"

namespace vexo::server::ws {

namespace {

// The socket's first message: a text hello names the browser; anything else (or none) leaves "unknown".
std::string first_message_browser(net::WebSocket& socket, std::stop_token stop) {
  while (true) {
    auto message = socket.receive(stop);
    if (!message) {
      // A timeout only means silence so far, so the wait goes on; this loop sets no limit of its
      // own.
      if (message.error().kind == net::WsError::Kind::Timeout) continue;
      return "unknown";
    }
    if (message->binary) return "unknown";
    auto browser = browser::hello_browser(message->data);
    // The first message is used up here: a tool response arriving first would never reach
    // dispatch.
    if (!browser) return "unknown";
    VLOG_DEBUG(kWsTarget, "extension relay identified", {{"browser", *browser}});
    return std::move(*browser);
  }
}

void dispatch(const std::string& text, browser::ExtensionBridge& bridge, std::uint64_t connection_id) {
  auto message = browser::read_extension_message(text);
  switch (message.kind) {
    case browser::ExtensionMessage::Kind::Unparsable:
      return;
    case browser::ExtensionMessage::Kind::ToolResponse:
      if (message.response)
        bridge.handle_response(connection_id, message.response->id, std::move(message.response->outcome));
      return;
    case browser::ExtensionMessage::Kind::Handshake:
      VLOG_DEBUG(kWsTarget, "extension bridge handshake: " + message.type);
      return;
    case browser::ExtensionMessage::Kind::Unknown:
      VLOG_DEBUG(kWsTarget, "extension bridge unknown msg: " + message.type);
      return;
  }
}

}  // namespace

WsResult extension_ws_upgrade(const WsCall& call) {
  if (call.request.header("origin")) return middleware::json_error(403, kForbiddenOrigin);
  const auto authorization = call.request.header("authorization");
  const auto presented = authorization ? auth::local_token::bearer_token(*authorization) : std::nullopt;
  const auto& token = call.state->extension_token;
  // With no token configured, every request that gets this far is refused 401, and the bridge is
  // looked up only afterwards.
  if (!token || !presented || !auth::local_token::matches(*token, *presented)) {
    return middleware::json_error(401, "unauthorized");
  }
  auto bridge = call.state->extension_bridge;
  if (!bridge) return middleware::json_error(503, "browser extension bridge not available");
  net::WsUpgrade upgrade;
  upgrade.max_message_bytes = kExtensionMessageLimit;
  // The session keeps its own share of the bridge, since call is only a reference and the socket
  // is served later.
  upgrade.session = [bridge](std::shared_ptr<net::WebSocket> socket, std::stop_token stop) {
    handle_extension_ws(*socket, bridge, std::move(stop));
  };
  return upgrade;
}

void handle_extension_ws(net::WebSocket& socket, std::shared_ptr<browser::ExtensionBridge> bridge,
                         std::stop_token stop) {
  const std::string browser = first_message_browser(socket, stop);
  auto requests = std::make_shared<browser::RequestChannel>(browser::kRequestChannelSize);
  const auto id = bridge->register_connection(browser, requests);
  // Both threads unregister when they end; the flag makes the second call do nothing.
  std::once_flag unregistered;
  const auto unregister = [&] { std::call_once(unregistered, [&] { bridge->unregister(id); }); };

  // Requests go out until the channel closes (unregistration) or a send fails.
  std::jthread writer([&](std::stop_token writer_stop) {
    while (true) {
      auto request = requests->receive(writer_stop);
      if (!request) break;
      if (!socket.send_text(browser::execute_tool_message(*request))) break;
    }
    // After a failed send this takes the connection off the bridge at once, though the reader may
    // still be waiting.
    unregister();
  });

  // Answers come in until the socket ends; they are delivered even after the writer has ended.
  while (true) {
    auto message = socket.receive(stop);
    if (!message) {
      if (message.error().kind == net::WsError::Kind::Timeout) continue;
      break;
    }
    if (!message->binary) dispatch(message->data, *bridge, id);
  }
  unregister();
  writer.request_stop();
}

}  // namespace vexo::server::ws
