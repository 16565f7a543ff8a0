#pragma once
// HubForwarder: takes one /ws connection's hub events to its socket on whichever thread has something for it
// (the publisher's, or the transport's as a frame leaves), so that an event wakes no thread of the
// connection's own on its way. At most kInFlight frames wait in the socket at once: a client that reads
// slowly leaves the rest in the hub, which drops the oldest for it as for any lagging receiver and sends it
// the hub's events_lost notice before the events that follow; a publisher never waits for a client.
#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>

#include "net/websocket.hpp"
#include "server/client_hub.hpp"

namespace vexo::server::ws {

class HubForwarder final : public ClientHub::Listener, public std::enable_shared_from_this<HubForwarder> {
 public:
  static constexpr std::size_t kInFlight = 4;

  // Starts held. `ending` is stopped when a frame cannot be sent or the hub closes.
  HubForwarder(ClientHub::Receiver receiver, std::shared_ptr<net::WebSocket> socket, std::stop_source ending);

  // Holds events back while a frame is handled, so that the frame's replies go first.
  void hold();
  // Lets events go again: to the socket when the connection is signed in, dropped when not.
  void resume(bool authenticated);
  // Forwards nothing more.
  void stop();

  void published() override { forward(); }

 private:
  void forward();
  void sent(const std::expected<void, net::WsError>& result);
  // Queues what the socket can take now; true when the connection must end.
  bool forward_locked();

  std::mutex mutex_;
  ClientHub::Receiver receiver_;
  const std::shared_ptr<net::WebSocket> socket_;
  std::stop_source ending_;
  std::size_t in_flight_ = 0;
  bool held_ = true;
  bool authenticated_ = false;
  bool stopped_ = false;
};

}  // namespace vexo::server::ws
