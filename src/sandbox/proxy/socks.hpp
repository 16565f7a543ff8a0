#pragma once
// The SOCKS5 filtering proxy: CONNECT without authentication, each target decided before any connection is
// made; every other request gets its fixed refusal reply.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/proxy/connection.hpp"

namespace vexo::sandbox::proxy {

inline constexpr std::array<std::uint8_t, 10> kSocksConnected = {5, 0, 0, 1, 127, 0, 0, 1, 0, 0};
inline constexpr std::array<std::uint8_t, 10> kSocksRefused = {5, 2, 0, 1, 0, 0, 0, 0, 0, 0};
inline constexpr std::array<std::uint8_t, 10> kSocksUnreachable = {5, 4, 0, 1, 0, 0, 0, 0, 0, 0};
inline constexpr std::array<std::uint8_t, 10> kSocksCommandNotSupported = {5, 7, 0, 1, 0, 0, 0, 0, 0, 0};
inline constexpr std::array<std::uint8_t, 10> kSocksAddressNotSupported = {5, 8, 0, 1, 0, 0, 0, 0, 0, 0};

// The eight 16-bit groups of an IPv6 address in lower-case hexadecimal without leading zeros.
std::vector<std::string> format_ipv6_groups(const std::array<std::uint8_t, 16>& bytes);

// What a client's SOCKS request asks to reach.
struct SocksTarget {
  std::string host;  // dotted IPv4, the name as sent (lossily UTF-8), or IPv6 groups joined by ":"
  std::uint16_t port = 0;
};
// Reads exactly count bytes from the client; nothing when it went away or took too long.
using SocksRead = std::function<std::optional<std::string>(std::size_t count)>;
// Writes bytes to the client; false when that failed.
using SocksWrite = std::function<bool(std::string_view bytes)>;
// The greeting (answered "no authentication required") and the request. Nothing when the client went away
// or asked for something other than CONNECT to a known address type (that refusal is written first).
std::optional<SocksTarget> read_socks_request(const SocksRead& read, const SocksWrite& write);

// Serves the SOCKS filtering proxy on the listener until the returned server is destroyed.
std::unique_ptr<ProxyServer> serve_socks_proxy(net::tcp::Listener listener, ProxyEnv env);

}  // namespace vexo::sandbox::proxy
