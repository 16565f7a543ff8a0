/*
 * Passes messages from a socket on to the client hub: the upgrade hands the transport a session
 * callback, whose loop parses each text message and publishes the result.
 */
#include "server/ws/agent_socket.hpp"

#include <utility>

#include "common/log.hpp"
#include "server/ws/frame.hpp"

namespace vexo::server::ws {

std::optional<HubEvent> agent_message_event(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  // With exceptions turned off, bad text yields a discarded value instead of a throw.
  if (value.is_discarded()) return std::nullopt;
  // The type is taken out first, because the value is moved into the event next.
  std::string type = frame_text(value, "type", "agent_event");
  return HubEvent{std::move(type), std::move(value)};
}

WsResult agent_ws(const WsCall& call) {
  net::WsUpgrade upgrade;
  // Captures the hub itself, not the call, which the session may outlive.
  upgrade.session = [hub = call.state->hub](std::shared_ptr<net::WebSocket> socket, std::stop_token stop) {
    if (hub) agent_ws_loop(*socket, *hub, std::move(stop));
  };
  return upgrade;
}

void agent_ws_loop(net::WebSocket& socket, ClientHub& hub, std::stop_token stop) {
  VLOG_DEBUG(kWsTarget, "agent ws connected");
  while (true) {
    auto message = socket.receive(stop);
    if (!message) {
      // Pings are answered by the transport; a close or a server stop simply ends the loop.
      if (message.error().kind == net::WsError::Kind::Failed) {
        VLOG_WARN(kWsTarget, "agent ws error: " + message.error().message);
      }
      // A timeout ends only this one receive, not the connection.
      if (message.error().kind == net::WsError::Kind::Timeout) continue;
      break;
    }
    if (message->binary) continue;
    if (auto event = agent_message_event(message->data)) hub.send(std::move(event->type), std::move(event->data));
  }
  VLOG_DEBUG(kWsTarget, "agent ws disconnected");
}

}  // namespace vexo::server::ws
