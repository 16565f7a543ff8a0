#pragma once
// Runs WebSocket connections over TCP sockets that are already connected: the server hands over a socket
// whose upgrade request its handler accepted, the client one it has just dialled. Kept apart from the
// HTTP server so that the heavy WebSocket code is compiled in one translation unit only. Used by
// HttpServer and ws_connect; not meant for application code.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "net/http_server.hpp"
#include "net/websocket.hpp"

namespace vexo::net {

class WsRuntime {
 public:
  // Starts `threads` I/O threads.
  WsRuntime(WsOptions options, std::size_t threads);
  // Shuts down (see shutdown()).
  ~WsRuntime();
  WsRuntime(const WsRuntime&) = delete;
  WsRuntime& operator=(const WsRuntime&) = delete;

  // Takes ownership of the connected socket `fd`, answers the upgrade request (or refuses it when it is not a
  // valid one) and on success runs the session on a thread of its own.
  void accept(int fd, ServerRequest request, WsUpgrade upgrade);

  // Dials host:port (over TLS when `secure`, verifying the peer's certificate and name), performs the client
  // handshake for `target` with the extra headers and returns the open connection. It stays usable while this
  // runtime lives.
  std::expected<std::shared_ptr<WebSocket>, WsError> connect(const std::string& host, std::uint16_t port,
                                                             const std::string& target,
                                                             const std::vector<HttpHeader>& headers,
                                                             std::chrono::milliseconds timeout, std::stop_token stop,
                                                             bool secure = false);

  // Breaks every connection, triggers the sessions' stop tokens, joins the session threads, then stops the
  // I/O threads. Idempotent.
  void shutdown();

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vexo::net
