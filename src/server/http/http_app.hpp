#pragma once
// The local server's request pipeline on the HTTP transport: request tracing, then the request gate (Host
// check, CORS, security headers, routing, API guards), then the route's handler, then the response-side
// headers, with response compression on every route but the WebSocket upgrades. Paths that match no route get
// the compiled-in web UI; a route whose handler is missing from the table answers 501 {"error":"not implemented"}.
// A route with a WebSocket handler in the table is answered by it, after the same checks as every route.
#include <cstdint>
#include <memory>

#include "net/http_server.hpp"
#include "server/app_state.hpp"
#include "server/http/api_handler.hpp"
#include "server/http/ws_handler.hpp"

namespace vexo::server {

inline constexpr int kNotImplementedStatus = 501;

class HttpApp {
 public:
  // The token secret signs and verifies access tokens; development_origins admits the UI dev servers; the
  // API routes with a handler in the table are served, the others answer 501; the WebSocket table serves
  // upgrades on the outer and API routes named in it.
  HttpApp(std::shared_ptr<const AppState> state, std::string token_secret, bool development_origins = false,
          std::shared_ptr<const ApiHandlers> api_handlers = nullptr,
          std::shared_ptr<const WsHandlers> ws_handlers = nullptr);
  ~HttpApp();
  HttpApp(const HttpApp&) = delete;
  HttpApp& operator=(const HttpApp&) = delete;

  // Called once the listener is bound: the Host check and the server's own origins need the real port.
  // Requests that arrive before are answered 503.
  void set_port(std::uint16_t port);

  // Answers one request; safe to call from many threads.
  net::HandlerResult handle(const net::ServerRequest& request) const;

  // The transport handler; it shares the app's state, so it may outlive this object.
  net::Handler handler() const;
  // The transport's body decision, from the request head: routes whose handlers read a body get it (up to the
  // transport's limit; a longer one is answered 413 here, inside the layers), all others have it discarded.
  net::BodyPolicy body_policy() const;

 private:
  struct Impl;
  static net::HandlerResult run(const Impl& impl, const net::ServerRequest& request);
  std::shared_ptr<Impl> impl_;
};

}  // namespace vexo::server
