/*
 * Serves one SOCKS5 client per call: the handshake yields a host and port, connect_upstream
 * decides and connects, and a fixed reply precedes the relay. The handshake in read_socks_request
 * sees the client only through a read and a write function, and its reads must follow the order of
 * the message fields. A read that fails ends it without a reply.
 */
#include "sandbox/proxy/socks.hpp"

#include <cstdio>
#include <cstring>

#include "common/text.hpp"
#include "sandbox/utils.hpp"

namespace vexo::sandbox::proxy {

namespace {

// The length is passed explicitly because a reply may hold zero bytes. The view points into the
// array, which must outlive it.
std::string_view socks_bytes(const std::array<std::uint8_t, 10>& reply) {
  return {reinterpret_cast<const char*>(reply.data()), reply.size()};
}

void socks_serve(net::tcp::Stream client, const ProxyEnv& env, std::stop_token stop) {
  const SocksRead read = [&](std::size_t count) -> std::optional<std::string> {
    std::string bytes(count, '\0');
    // The time limit applies to each read separately, not to the handshake as a whole.
    if (!client.read_exact(std::span(bytes.data(), count), env.io_timeout, stop)) return std::nullopt;
    return bytes;
  };
  const SocksWrite write = [&](std::string_view bytes) { return client.write_all(bytes).has_value(); };
  const auto target = read_socks_request(read, write);
  if (!target) return;
  const std::string& host = target->host;
  const std::uint16_t port = target->port;
  const std::string where = host + ":" + std::to_string(port);
  auto upstream = connect_upstream(env, host, port);
  if (std::holds_alternative<Refused>(upstream)) {
    debug_log("SOCKS blocked connection to " + where, "error");
    (void)client.write_all(socks_bytes(kSocksRefused));
    return;
  }
  if (const auto* failed = std::get_if<ConnectFailed>(&upstream)) {
    debug_log("SOCKS connect failed to " + where + ": " + failed->text, "error");
    (void)client.write_all(socks_bytes(kSocksUnreachable));
    return;
  }
  debug_log("SOCKS connection to " + where);
  // The client must have this reply before any relayed bytes, or it would take upstream data for
  // the answer.
  if (!client.write_all(socks_bytes(kSocksConnected))) return;
  net::tcp::relay(client, std::get<net::tcp::Stream>(upstream), stop);
}

}  // namespace

// Each pair of bytes makes one hexadecimal group without leading zeros: 0x20 and 0x01 give "2001",
// 0x00 and 0x01 give "1". Runs of zero groups are not shortened.
std::vector<std::string> format_ipv6_groups(const std::array<std::uint8_t, 16>& bytes) {
  std::vector<std::string> groups;
  for (int i = 0; i < 16; i += 2) {
    char text[8];
    std::snprintf(text, sizeof text, "%x", (bytes[i] << 8) | bytes[i + 1]);
    groups.emplace_back(text);
  }
  return groups;
}

std::optional<SocksTarget> read_socks_request(const SocksRead& read, const SocksWrite& write) {
  const auto greeting = read(2);
  if (!greeting || (*greeting)[0] != 5) return std::nullopt;
  // The offered methods are read to clear them from the stream but not examined. The cast matters
  // where char is signed: a count of 200 would otherwise turn negative and then into a huge size.
  if (!read(static_cast<std::uint8_t>((*greeting)[1]))) return std::nullopt;
  // The answer chooses no authentication. The length 2 is needed because the literal's second byte
  // is zero and would end the string early.
  if (!write(std::string_view("\x05\x00", 2))) return std::nullopt;

  const auto request = read(4);
  if (!request) return std::nullopt;
  // Only version 5 with command 1, CONNECT, goes on; the reserved third byte is not checked.
  if ((*request)[0] != 5 || (*request)[1] != 1) {
    (void)write(socks_bytes(kSocksCommandNotSupported));
    return std::nullopt;
  }
  SocksTarget target;
  switch ((*request)[3]) {
    case 1: {
      const auto address = read(4);
      if (!address) return std::nullopt;
      const auto* b = reinterpret_cast<const std::uint8_t*>(address->data());
      target.host =
          std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
      break;
    }
    case 3: {
      const auto length = read(1);
      if (!length) return std::nullopt;
      const auto name = read(static_cast<std::uint8_t>((*length)[0]));
      if (!name) return std::nullopt;
      target.host = common::text::to_utf8_lossy(*name);
      break;
    }
    case 4: {
      const auto address = read(16);
      if (!address) return std::nullopt;
      std::array<std::uint8_t, 16> bytes{};
      std::memcpy(bytes.data(), address->data(), 16);
      // All eight groups are written out, as in "2001:db8:0:0:0:0:0:1", without brackets.
      for (const auto& group : format_ipv6_groups(bytes)) target.host += (target.host.empty() ? "" : ":") + group;
      break;
    }
    default:
      (void)write(socks_bytes(kSocksAddressNotSupported));
      return std::nullopt;
  }
  const auto port_bytes = read(2);
  if (!port_bytes) return std::nullopt;
  // The high byte comes first: 0x01 and 0xBB give 256 + 187 = 443. The casts keep bytes above 127
  // from being sign-extended.
  target.port = static_cast<std::uint16_t>((static_cast<std::uint8_t>((*port_bytes)[0]) << 8) |
                                           static_cast<std::uint8_t>((*port_bytes)[1]));
  return target;
}

std::unique_ptr<ProxyServer> serve_socks_proxy(net::tcp::Listener listener, ProxyEnv env) {
  auto shared = std::make_shared<const ProxyEnv>(std::move(env));
  return std::make_unique<ProxyServer>(
      std::move(listener),
      [shared](net::tcp::Stream client, std::stop_token stop) { socks_serve(std::move(client), *shared, stop); },
      "SOCKS accept error: ");
}

}  // namespace vexo::sandbox::proxy
