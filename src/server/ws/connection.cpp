/*
 * Gives frame handlers two ways out: a direct write whose failure goes back to the caller, and a
 * hub event dropped silently without a hub.
 */
#include "server/ws/connection.hpp"

#include "common/log.hpp"
#include "server/ws/frame.hpp"

namespace vexo::server::ws {

bool ClientConnection::reply(std::string_view text) const {
  auto sent = socket.send_text(text);
  if (!sent) VLOG_DEBUG(kWsTarget, "ws reply send failed: " + sent.error().message);
  return sent.has_value();
}

void ClientConnection::publish(std::string type, nlohmann::json data) const {
  if (state->hub) state->hub->send(std::move(type), std::move(data));
}

}  // namespace vexo::server::ws
