#pragma once
// The HTTP filtering proxy: plain requests and CONNECT tunnels, each target decided before any connection
// is made; refused targets get a fixed 403, unreachable ones a 502. No caching, no header rewriting.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sandbox/proxy/connection.hpp"

namespace vexo::sandbox::proxy {

inline constexpr std::string_view kHttpBadRequest = "HTTP/1.1 400 Bad Request\r\n\r\n";
inline constexpr std::string_view kHttpRefused =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nX-Proxy-Error: blocked-by-allowlist\r\n\r\n"
    "Connection blocked by network allowlist";
inline constexpr std::string_view kHttpBadGateway = "HTTP/1.1 502 Bad Gateway\r\n\r\n";
inline constexpr std::string_view kHttpTunnelEstablished = "HTTP/1.1 200 Connection Established\r\n\r\n";
inline constexpr std::size_t kHttpHeadLimit = 8192;

// Where a request head asks to go.
struct HttpTarget {
  std::string host;  // without brackets for IPv6 literals and without userinfo
  std::uint16_t port = 0;
  bool tunnel = false;  // CONNECT
};

// The target of a request head; nothing when the head is to be answered 400.
std::optional<HttpTarget> parse_http_head(std::string_view head);

// Serves the HTTP filtering proxy on the listener until the returned server is destroyed.
std::unique_ptr<ProxyServer> serve_http_proxy(net::tcp::Listener listener, ProxyEnv env);

}  // namespace vexo::sandbox::proxy
