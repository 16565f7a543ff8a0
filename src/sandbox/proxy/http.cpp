/*
 * Serves one HTTP proxy client per call: reads the request head, works out its target, connects
 * through connect_upstream and then relays bytes both ways. A CONNECT head is answered here and
 * not passed on, while a plain request goes upstream exactly as it was read. Only the first head
 * on a connection is parsed; what follows goes to the same upstream. Failures before the relay end
 * in a fixed reply or in a silent close when no head could be read.
 */
#include "sandbox/proxy/http.hpp"

#include <charconv>
#include <vector>

#include "common/text.hpp"
#include "sandbox/utils.hpp"

namespace vexo::sandbox::proxy {

namespace {

// The whole text must be a number up to 65535: "+443" gives 443, while "80x", "70000" and "" give
// nothing, which http_host_port turns into the fallback port.
std::optional<std::uint16_t> http_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// "host", "host:port" or "[v6]:port"; further ":" pieces after a plain host are ignored.
std::pair<std::string, std::uint16_t> http_host_port(std::string_view text, std::uint16_t fallback) {
  // Brackets are handled first because the address has colons of its own: "[::1]:8080" gives host
  // "::1" and port 8080.
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close != std::string_view::npos) {
      std::string_view rest = text.substr(close + 1);
      std::uint16_t port = fallback;
      if (rest.starts_with(':')) port = http_port(rest.substr(1)).value_or(fallback);
      return {std::string(text.substr(1, close - 1)), port};
    }
  }
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return {std::string(text), fallback};
  std::string_view port_text = text.substr(colon + 1);
  // Cuts at the next colon, so "host:81:90" gives port 81.
  port_text = port_text.substr(0, port_text.find(':'));
  return {std::string(text.substr(0, colon)), http_port(port_text).value_or(fallback)};
}

// Runs of blanks count as one separator and give no empty words. The words are views into the
// line, so its text must outlive them.
std::vector<std::string_view> http_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
    if (pos > start) words.push_back(line.substr(start, pos - start));
  }
  return words;
}

std::string_view http_strip_cr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::string http_host_header(std::string_view head) {
  std::size_t pos = 0;
  while (pos <= head.size()) {
    const auto end = head.find('\n', pos);
    const std::string_view line = http_strip_cr(head.substr(pos, end == std::string_view::npos ? end : end - pos));
    // The name is compared without regard to case and the first match wins. With no such line the
    // result is empty, which parse_http_head rejects.
    if (common::text::to_lower(line.substr(0, 5)) == "host:") return std::string(common::text::trim(line.substr(5)));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return {};
}

// The request head: everything up to and including its blank line, read in as many pieces as it comes in,
// at most kHttpHeadLimit bytes; the bytes read past the head come along.
std::optional<std::string> http_read_head(net::tcp::Stream& client, const ProxyEnv& env, std::stop_token stop) {
  std::string bytes;
  // One deadline covers the whole head, so a client sending a byte at a time cannot extend it with
  // each read.
  const auto deadline = std::chrono::steady_clock::now() + env.io_timeout;
  char buffer[kHttpHeadLimit];
  while (bytes.size() < kHttpHeadLimit) {
    if (bytes.find("\r\n\r\n") != std::string::npos || bytes.find("\n\n") != std::string::npos) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Asks only for the room left: after 8000 bytes the next read takes at most 192. Time left is
    // rounded up to a whole millisecond and never goes below zero.
    auto n = client.read(std::span(buffer, kHttpHeadLimit - bytes.size()), std::max(left, std::chrono::milliseconds(0)),
                         stop);
    // A read error drops the head even if part of it has come. An end of stream after some bytes
    // hands on what there is, and parsing decides.
    if (!n || *n == 0) {
      if (bytes.empty() || !n) return std::nullopt;
      break;
    }
    bytes.append(buffer, *n);
  }
  return bytes;
}

// Takes whichever blank line ends first; crlf + 2 <= lf is crlf + 4 <= lf + 2, a comparison of the
// two ends. For "a\r\n\r\nxy" the result is 5, leaving "xy" as bytes after the head. With no blank
// line the whole input is the head.
std::size_t http_head_end(std::string_view bytes) {
  const auto crlf = bytes.find("\r\n\r\n");
  const auto lf = bytes.find("\n\n");
  if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf + 2 <= lf)) return crlf + 4;
  if (lf != std::string_view::npos) return lf + 2;
  return bytes.size();
}

void http_serve(net::tcp::Stream client, const ProxyEnv& env, std::stop_token stop) {
  const auto bytes = http_read_head(client, env, stop);
  if (!bytes) return;
  const auto target = parse_http_head(*bytes);
  if (!target) {
    (void)client.write_all(kHttpBadRequest);
    return;
  }
  const std::string where = target->host + ":" + std::to_string(target->port);
  auto upstream = connect_upstream(env, target->host, target->port);
  if (std::holds_alternative<Refused>(upstream)) {
    debug_log((target->tunnel ? "CONNECT blocked to " : "HTTP request blocked to ") + where, "error");
    (void)client.write_all(kHttpRefused);
    return;
  }
  if (const auto* failed = std::get_if<ConnectFailed>(&upstream)) {
    debug_log(
        (target->tunnel ? "CONNECT tunnel failed to " : "HTTP proxy connect failed to ") + where + ": " + failed->text,
        "error");
    (void)client.write_all(kHttpBadGateway);
    return;
  }
  auto& server = std::get<net::tcp::Stream>(upstream);
  if (target->tunnel) {
    // Sent only once the upstream is connected, so a client told 200 has a working tunnel, and
    // ahead of any upstream bytes.
    if (!client.write_all(kHttpTunnelEstablished)) return;
    // Bytes the client sent right behind its CONNECT head belong to the tunnel.
    const std::string_view extra = std::string_view(*bytes).substr(http_head_end(*bytes));
    if (!extra.empty() && !server.write_all(extra)) return;
  } else if (!server.write_all(*bytes)) {
    return;
  }
  net::tcp::relay(client, server, stop);
}

}  // namespace

std::optional<HttpTarget> parse_http_head(std::string_view head) {
  // The views below point into this decoded copy; the target owns its host string, so it may leave
  // the function.
  const std::string decoded = common::text::to_utf8_lossy(head);
  const std::string_view text = decoded;
  const auto words = http_words(http_strip_cr(text.substr(0, text.find('\n'))));
  if (words.size() < 2) return std::nullopt;
  HttpTarget target;
  const std::string_view requested = words[1];
  if (words[0] == "CONNECT") {
    target.tunnel = true;
    std::tie(target.host, target.port) = http_host_port(requested, 443);
  } else if (const auto scheme = requested.find("://"); scheme != std::string_view::npos) {
    std::string_view authority = requested.substr(scheme + 3);
    authority = authority.substr(0, authority.find('/'));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::tie(target.host, target.port) = http_host_port(authority, requested.starts_with("https") ? 443 : 80);
  } else {
    // A request with only a path, such as "GET /x", names its target in the Host header.
    std::tie(target.host, target.port) = http_host_port(http_host_header(text), 80);
  }
  if (target.host.empty()) return std::nullopt;
  return target;
}

// The connection threads share one constant environment, so its decider and callbacks can be
// called from several threads at once.
std::unique_ptr<ProxyServer> serve_http_proxy(net::tcp::Listener listener, ProxyEnv env) {
  auto shared = std::make_shared<const ProxyEnv>(std::move(env));
  return std::make_unique<ProxyServer>(
      std::move(listener),
      [shared](net::tcp::Stream client, std::stop_token stop) { http_serve(std::move(client), *shared, stop); },
      "HTTP proxy accept error: ");
}

}  // namespace vexo::sandbox::proxy
