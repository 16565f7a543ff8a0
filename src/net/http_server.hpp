#pragma once
// The local HTTP/1.1 server with WebSocket upgrades, over plain TCP. One handler receives every request on
// a server-owned worker thread and answers synchronously; routing and middleware live above this layer.
// The transport handles keep-alive, pipelined requests (answered in order), HEAD (the body the handler
// produced is dropped, its length kept; mapping HEAD to a GET route is the router's job), "Expect:
// 100-continue", the head's size limit and timeouts; whether a body is read is decided per request from its
// head (BodyPolicy). Socket I/O runs on a few threads of its own and never waits for
// a handler, so a slow handler holds up only its own connection.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/http_client.hpp"
#include "net/websocket.hpp"

namespace vexo::net {

struct ServerRequest {
  std::string method;               // as sent, e.g. "GET"
  std::string target;               // path and query as sent
  std::string path;                 // target before '?', not percent-decoded
  std::string query;                // target after '?', without it; empty when there is none
  int version = 11;                 // 10 or 11
  std::vector<HttpHeader> headers;  // in arrival order, names and values as sent
  std::string body;
  std::string peer_address;  // e.g. "127.0.0.1"
  std::uint16_t peer_port = 0;
  bool websocket_upgrade = false;  // the request asks for a WebSocket upgrade
  // The body was longer than ServerOptions::max_body_bytes: it was not kept (body is empty), and the
  // connection ends after the answer. The handler answers it (413) with whatever headers its layers add.
  bool body_too_large = false;
  // The body policy judged the body unneeded when the head arrived: it was read and dropped (body is empty).
  bool body_discarded = false;
  std::stop_token stop;  // triggered when the server stops (not when the client goes away)

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

struct ServerResponse {
  int status = 200;
  // Content-Length is set by the server; "Connection: close" ends the connection after this answer.
  std::vector<HttpHeader> headers;
  std::string body;

  static ServerResponse text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8");
};

// Runs one accepted WebSocket connection on its own thread; the connection is closed (1000) when it returns.
// The stop token is triggered when the server stops.
using WsSession = std::function<void(std::shared_ptr<WebSocket>, std::stop_token)>;

// A handler's decision to accept a WebSocket upgrade. A request that is not a valid upgrade gets the
// transport's standard refusal (400, or 426 for another protocol version) and the session never runs.
struct WsUpgrade {
  WsSession session;
  std::optional<std::string> subprotocol;        // echoed in Sec-WebSocket-Protocol
  std::vector<HttpHeader> headers;               // extra headers on the 101 answer
  std::optional<std::size_t> max_message_bytes;  // this socket's message limit instead of the server's
};

using HandlerResult = std::variant<ServerResponse, WsUpgrade>;
// Called concurrently from the worker threads; an exception escaping it becomes a 500 answer.
using Handler = std::function<HandlerResult(const ServerRequest&)>;

// What the transport does with a request's body, decided from the head before any body byte is read.
enum class BodyUse {
  Read,     // kept for the handler, up to max_body_bytes
  Discard,  // read in pieces and thrown away, whatever its size: the handler reads no body
};
// Called on a socket thread with the request's head (body still empty); must not block.
using BodyPolicy = std::function<BodyUse(const ServerRequest& head)>;

struct ServerOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;                        // 0 picks a free port
  std::size_t max_body_bytes = 2 * 1024 * 1024;  // a longer body to read is not kept (body_too_large)
  BodyPolicy body_policy;                        // unset: every body is read
  std::size_t max_header_bytes = 16 * 1024;      // a longer request head is answered 431
  // A request must arrive whole within this time, counted from its first byte.
  std::chrono::milliseconds read_timeout{std::chrono::seconds(30)};
  // A kept-alive connection with no request for this long is closed.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(75)};
  // An answer the client does not take within this time closes the connection.
  std::chrono::milliseconds write_timeout{std::chrono::seconds(60)};
  std::size_t io_threads = 2;
  std::size_t handler_threads = 16;  // how many handlers may run at once
  WsOptions websocket;
};

struct ServerError {
  std::string message;  // e.g. "bind 127.0.0.1:27895: Address already in use"
};

class HttpServer {
 public:
  // Binds, listens and starts serving; a bind failure carries the operating system's error text.
  static std::expected<std::unique_ptr<HttpServer>, ServerError> start(ServerOptions options, Handler handler);
  // Stops (see stop()).
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port actually bound.
  std::uint16_t port() const;
  // Stops accepting, closes every connection (WebSocket ones included), triggers the stop tokens, waits for
  // running handlers and sessions and joins every thread. Idempotent. Never call it from a handler or a
  // session: it waits for them.
  void stop();
  // Blocks until stop() was called (from another thread) or the token is triggered.
  void wait(std::stop_token stop = {});

  class Impl;

 private:
  explicit HttpServer(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// Binds host:port once and closes it again, the way start() binds: tells whether the port is free.
std::expected<void, ServerError> probe_bind(const std::string& host, std::uint16_t port);

}  // namespace vexo::net
