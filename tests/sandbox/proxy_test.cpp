// The filtering proxies against local upstreams, driven by curl and by raw sockets. Names resolve through a
// fake resolver to loopback addresses, and the address rule admits 127.0.0.1 so that the tests reach local
// upstreams; one proxy keeps the default rule to show that loopback targets are refused.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "platform/process.hpp"
#include "sandbox/proxy/http.hpp"
#include "sandbox/proxy/socks.hpp"
#include "support/fake_http_server.hpp"

namespace vexo::sandbox::proxy {
namespace {

using namespace std::chrono_literals;
using net::tcp::IpAddress;

class MapResolver final : public net::tcp::Resolver {
 public:
  explicit MapResolver(std::map<std::string, std::string> names) : names_(std::move(names)) {}
  std::expected<std::vector<IpAddress>, std::string> resolve(std::string_view host) const override {
    const auto it = names_.find(std::string(host));
    if (it == names_.end()) return std::unexpected(std::string("Name or service not known"));
    return std::vector<IpAddress>{*IpAddress::parse(it->second)};
  }

 private:
  std::map<std::string, std::string> names_;
};

struct Proxies {
  test::FakeHttpServer upstream{[](const test::RecordedRequest& request) {
    return test::ScriptedResponse::text(200, "hello " + request.target);
  }};
  std::mutex mutex;
  std::vector<std::pair<std::string, std::uint16_t>> asked;
  std::vector<std::string> blocked;
  std::unique_ptr<ProxyServer> http;
  std::unique_ptr<ProxyServer> socks;
  std::unique_ptr<ProxyServer> strict_http;  // the default address rule

  Proxies() {
    ProxyEnv env;
    env.decide = [this](const std::string& host, std::uint16_t port) {
      std::lock_guard lock(mutex);
      asked.emplace_back(host, port);
      return host == "allowed.test" || host == "inner.test" || host == "127.0.0.1" || host == "::1";
    };
    env.resolver = std::make_shared<MapResolver>(std::map<std::string, std::string>{
        {"allowed.test", "127.0.0.1"}, {"inner.test", "127.0.0.2"}, {"blocked.test", "127.0.0.1"}});
    env.admit = [](const IpAddress& address) { return address == IpAddress::v4(127, 0, 0, 1); };
    env.on_blocked = [this](const std::string& host, std::uint16_t port) {
      std::lock_guard lock(mutex);
      blocked.push_back(host + ":" + std::to_string(port));
    };
    http = serve_http_proxy(*net::tcp::Listener::bind_loopback(), env);
    socks = serve_socks_proxy(*net::tcp::Listener::bind_loopback(), env);
    env.admit = is_public_address;
    strict_http = serve_http_proxy(*net::tcp::Listener::bind_loopback(), env);
  }

  std::string url(const std::string& host) const { return "http://" + host + ":" + std::to_string(upstream.port()); }
};

// curl's standard output, or its error.
std::string proxy_curl(std::vector<std::string> args) {
  args.insert(args.begin(), {"-s", "-S", "--max-time", "10"});
  platform::process::Command command;
  command.program = "curl";
  command.args = std::move(args);
  auto child = platform::process::Process::spawn(command);
  if (!child) return "spawn failed: " + child.error().message();
  auto output = child->read_until_exit({.timeout = 15s});
  if (!output) return "curl failed: " + output.error().message();
  return output->out + output->err;
}

// Sends the pieces (with a pause between them) and reads everything until the proxy closes.
std::string proxy_raw(std::uint16_t port, const std::vector<std::string>& pieces, bool close_after = false) {
  auto stream = net::tcp::connect({{IpAddress::v4(127, 0, 0, 1), port}}, 5s);
  if (!stream) return "connect failed";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(50ms);
    if (!stream->write_all(pieces[i])) return "write failed";
  }
  if (close_after) stream->shutdown_write();
  std::string out;
  char buffer[4096];
  while (true) {
    auto n = stream->read(buffer, 5000ms);
    if (!n || *n == 0) break;
    out.append(buffer, *n);
  }
  return out;
}

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out += static_cast<char>(v);
  return out;
}

std::string reply(const std::array<std::uint8_t, 10>& r) { return std::string(r.begin(), r.end()); }

TEST(HttpProxy, PlainTunnelAndSocksRoadsThroughCurl) {
  Proxies p;
  const std::string http = "http://127.0.0.1:" + std::to_string(p.http->port());
  const std::string socks = "127.0.0.1:" + std::to_string(p.socks->port());
  // A plain request travels unchanged, in its absolute form.
  EXPECT_EQ(proxy_curl({"-x", http, p.url("allowed.test") + "/plain"}), "hello " + p.url("allowed.test") + "/plain");
  EXPECT_EQ(proxy_curl({"-p", "-x", http, p.url("allowed.test") + "/tunnel"}), "hello /tunnel");
  EXPECT_EQ(proxy_curl({"--socks5-hostname", socks, p.url("allowed.test") + "/socks-name"}), "hello /socks-name");
  EXPECT_EQ(proxy_curl({"--socks5", socks, p.url("127.0.0.1") + "/socks-ip"}), "hello /socks-ip");
  EXPECT_EQ(proxy_curl({"-x", http, p.url("127.0.0.1") + "/literal"}), "hello " + p.url("127.0.0.1") + "/literal");
  EXPECT_EQ(
      proxy_curl({"-p", "-x", http, "http://user:pa%40ss@allowed.test:" + std::to_string(p.upstream.port()) + "/who"}),
      "hello /who");
}

TEST(HttpProxy, RefusalsAreExactAndConnectNothing) {
  Proxies p;
  const std::string port = std::to_string(p.upstream.port());
  EXPECT_EQ(proxy_raw(p.http->port(), {"GET " + p.url("blocked.test") + "/ HTTP/1.1\r\nHost: blocked.test\r\n\r\n"}),
            std::string(kHttpRefused));
  EXPECT_EQ(proxy_raw(p.http->port(), {"CONNECT blocked.test:" + port + " HTTP/1.1\r\n\r\n"}),
            std::string(kHttpRefused));
  // Allowed by name, but the name points at a non-public address: refused before any connection.
  EXPECT_EQ(proxy_raw(p.strict_http->port(), {"CONNECT inner.test:" + port + " HTTP/1.1\r\n\r\n"}),
            std::string(kHttpRefused));
  EXPECT_EQ(proxy_raw(p.strict_http->port(), {"GET " + p.url("127.0.0.1") + "/ HTTP/1.1\r\n\r\n"}),
            std::string(kHttpRefused));
  EXPECT_EQ(proxy_raw(p.http->port(), {"ONE\r\n\r\n"}), std::string(kHttpBadRequest));
  EXPECT_EQ(proxy_raw(p.http->port(), {"GET /x HTTP/1.1\r\n\r\n"}), std::string(kHttpBadRequest));
  EXPECT_EQ(p.upstream.requests().size(), 0u);
  std::lock_guard lock(p.mutex);
  EXPECT_EQ(p.blocked, (std::vector<std::string>{"blocked.test:" + port, "blocked.test:" + port, "inner.test:" + port,
                                                 "127.0.0.1:" + port}));
}

TEST(HttpProxy, HeadsInPiecesBytesAfterConnectAndPortsOutsideTheRules) {
  Proxies p;
  const std::string port = std::to_string(p.upstream.port());
  const auto pieced = proxy_raw(p.http->port(), {"GET " + p.url("allowed.test") + "/pieces HTTP/1.1\r\n",
                                                 "Host: allowed.test\r\nConnection: close\r\n", "\r\n"});
  EXPECT_TRUE(pieced.starts_with("HTTP/1.1 200")) << pieced;
  EXPECT_TRUE(pieced.ends_with("hello " + p.url("allowed.test") + "/pieces")) << pieced;

  const auto tunnel = proxy_raw(p.http->port(), {"CONNECT allowed.test:" + port +
                                                 " HTTP/1.1\r\n\r\nGET /early HTTP/1.1\r\nHost: x\r\n"
                                                 "Connection: close\r\n\r\n"});
  EXPECT_TRUE(tunnel.starts_with(std::string(kHttpTunnelEstablished) + "HTTP/1.1 200")) << tunnel;
  EXPECT_TRUE(tunnel.ends_with("hello /early")) << tunnel;

  // Rules ignore ports: port 22 is decided like any other and then connected to (nothing listens there).
  const auto ssh = proxy_raw(p.http->port(), {"CONNECT allowed.test:22 HTTP/1.1\r\n\r\n"});
  EXPECT_NE(ssh, std::string(kHttpRefused));
  std::lock_guard lock(p.mutex);
  EXPECT_EQ(p.asked.back(), (std::pair<std::string, std::uint16_t>{"allowed.test", 22}));
}

TEST(SocksProxy, RepliesByteForByte) {
  Proxies p;
  const auto port = p.upstream.port();
  const std::string greeting_userpass = bytes({5, 1, 2});
  const std::string name = "blocked.test";
  std::string refused_request =
      bytes({5, 1, 0, 3, static_cast<int>(name.size())}) + name + bytes({port >> 8, port & 0xFF});
  EXPECT_EQ(proxy_raw(p.socks->port(), {greeting_userpass, refused_request}), bytes({5, 0}) + reply(kSocksRefused));
  EXPECT_EQ(proxy_raw(p.socks->port(), {bytes({5, 1, 0}), bytes({5, 2, 0, 1, 127, 0, 0, 1, 0, 80})}),
            bytes({5, 0}) + reply(kSocksCommandNotSupported));
  EXPECT_EQ(proxy_raw(p.socks->port(), {bytes({5, 1, 0}), bytes({5, 1, 0, 2})}),
            bytes({5, 0}) + reply(kSocksAddressNotSupported));
  EXPECT_EQ(proxy_raw(p.socks->port(), {bytes({5})}, true), "");  // one byte of greeting: no reply
  // An IPv6 target reaches the decider in eight groups.
  std::string v6 = bytes({5, 1, 0, 4});
  for (int i = 0; i < 15; ++i) v6 += '\0';
  v6 += bytes({1, 0, 1});
  EXPECT_EQ(proxy_raw(p.socks->port(), {bytes({5, 1, 0}), v6}), bytes({5, 0}) + reply(kSocksRefused));
  std::lock_guard lock(p.mutex);
  EXPECT_EQ(p.asked.back(), (std::pair<std::string, std::uint16_t>{"0:0:0:0:0:0:0:1", 1}));
}

}  // namespace
}  // namespace vexo::sandbox::proxy
