#pragma once
// A blocking WebSocket client for ws:// (plain TCP) and wss:// URLs, with the same connection object as the
// server side: send_text from any thread, receive with a stop token and a timeout, close with a code. Over
// wss:// the server's certificate chain is checked against the system trust store (SSL_CERT_FILE or
// SSL_CERT_DIR replace it) and its name against the host of the URL; a refused certificate fails the dial
// with "tls handshake: certificate rejected: " and the reason.
#include <chrono>
#include <expected>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

#include "net/http_client.hpp"
#include "net/websocket.hpp"

namespace vexo::net {

struct WsConnectOptions {
  std::vector<HttpHeader> headers;  // extra headers on the upgrade request (Origin, Authorization, ...)
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};  // for dialling and the handshake
  WsOptions websocket;
};

// Dials the URL and completes the handshake. Fails with Refused (and the HTTP status) when the server answers
// the upgrade with anything but 101, Cancelled when the token is triggered, Failed otherwise. Destroying the
// connection closes it (1000) when it is still open.
std::expected<std::unique_ptr<WebSocket>, WsError> ws_connect(std::string_view url,
                                                              const WsConnectOptions& options = {},
                                                              std::stop_token stop = {});

}  // namespace vexo::net
