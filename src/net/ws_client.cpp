#include "net/ws_client.hpp"

#include <charconv>
#include <optional>
#include <string>

#include "net/ws_runtime.hpp"

namespace vexo::net {

namespace {

struct WsClientUrl {
  bool secure = false;
  std::string host;
  std::uint16_t port = 80;
  std::string target;
};

std::optional<WsClientUrl> ws_client_parse_url(std::string_view url) {
  constexpr std::string_view kPlain = "ws://";
  constexpr std::string_view kSecure = "wss://";
  WsClientUrl parsed;
  if (url.starts_with(kSecure)) {
    parsed.secure = true;
    parsed.port = 443;
    url.remove_prefix(kSecure.size());
  } else if (url.starts_with(kPlain)) {
    url.remove_prefix(kPlain.size());
  } else {
    return std::nullopt;
  }
  const auto slash = url.find_first_of("/?");
  std::string_view authority = url.substr(0, slash);
  parsed.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  if (parsed.target.front() == '?') parsed.target.insert(0, "/");
  std::string_view port_text;
  // Brackets keep the address's own colons from being taken for the port separator: "[::1]:9000"
  // gives host "::1" and port 9000. Anything but a colon after the bracket refuses the URL.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parsed.host = std::string(authority.substr(1, close - 1));
    authority.remove_prefix(close + 1);
    if (authority.starts_with(':'))
      port_text = authority.substr(1);
    else if (!authority.empty())
      return std::nullopt;
  } else {
    const auto colon = authority.rfind(':');
    parsed.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (parsed.host.empty()) return std::nullopt;
  // An empty port, as in "h:", keeps the scheme's default. "70000" overflows the 16-bit port and
  // "80x" leaves a character unread, so both are refused.
  if (!port_text.empty()) {
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), parsed.port);
    if (ec != std::errc() || end != port_text.data() + port_text.size()) return std::nullopt;
  }
  return parsed;
}

// The client's connection together with the runtime that carries it.
class WsClientConnection final : public WebSocket {
 public:
  WsClientConnection(std::unique_ptr<WsRuntime> runtime, std::shared_ptr<WebSocket> socket)
      : runtime_(std::move(runtime)), socket_(std::move(socket)) {}
  // The close comes first because it waits for the handshake, which needs the runtime still
  // running. It returns at once when the connection has already ended.
  ~WsClientConnection() override {
    socket_->close(1000, {});
    runtime_->shutdown();
  }

  std::expected<void, WsError> send_text(std::string_view text) override { return socket_->send_text(text); }
  std::expected<void, WsError> queue_text(std::string text, WsSent sent) override {
    return socket_->queue_text(std::move(text), std::move(sent));
  }
  std::expected<void, WsError> send_binary(std::string_view bytes) override { return socket_->send_binary(bytes); }
  std::expected<void, WsError> ping() override { return socket_->ping(); }
  std::expected<WsMessage, WsError> receive(std::stop_token stop,
                                            std::optional<std::chrono::milliseconds> timeout) override {
    return socket_->receive(std::move(stop), timeout);
  }
  void close(int code, std::string_view reason) override { socket_->close(code, reason); }
  void abort(std::string_view reason) override { socket_->abort(reason); }
  bool is_open() const override { return socket_->is_open(); }

 private:
  std::unique_ptr<WsRuntime> runtime_;
  // Declared after the runtime, so it is released before it.
  std::shared_ptr<WebSocket> socket_;
};

}  // namespace

std::expected<std::unique_ptr<WebSocket>, WsError> ws_connect(std::string_view url, const WsConnectOptions& options,
                                                              std::stop_token stop) {
  const auto parsed = ws_client_parse_url(url);
  if (!parsed) {
    // The kind stays at its default, Failed.
    WsError error;
    error.message = "unsupported WebSocket URL: " + std::string(url);
    return std::unexpected(error);
  }
  auto runtime = std::make_unique<WsRuntime>(options.websocket, 1);
  auto socket = runtime->connect(parsed->host, parsed->port, parsed->target, options.headers, options.timeout,
                                 std::move(stop), parsed->secure);
  if (!socket) return std::unexpected(socket.error());
  // The runtime moves into the result; left as a local, it would be destroyed on return, as
  // happens when connecting fails.
  return std::make_unique<WsClientConnection>(std::move(runtime), std::move(*socket));
}

}  // namespace vexo::net
