/*
 * Drives ws_connect over wss against servers on the loopback interface. Application traffic goes
 * from the client through a TLS front to a plain HTTP server, which upgrades the request and
 * echoes each message back. The front presents a freshly made certificate, and the test decides
 * which authority the client trusts, so the same server serves both accepted and refused dials.
 * Two further tests use peers that never complete a TLS handshake: an HTTP server dialled
 * directly, and a bare listening socket.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "net/http_server.hpp"
#include "net/ws_client.hpp"
#include "support/test_certificates.hpp"
#include "support/tls_front.hpp"

namespace vexo::net {
namespace {

using namespace std::chrono_literals;
using vexo::test::TestCertificates;

// A WebSocket server that echoes every message as it came (text or binary), behind a TLS front that
// presents a certificate for `names`. `sessions` counts the connections that got through.
class SecureEchoServer {
 public:
  // Start order matters: the front needs the port that the HTTP server got at start, and the
  // certificates made in the initialiser list. Both lambdas capture this, so the object has to
  // stay where it was built for as long as the server runs.
  explicit SecureEchoServer(const std::vector<std::string>& names)
      : certificates_(vexo::test::make_test_certificates(names)) {
    auto started = HttpServer::start({}, [this](const ServerRequest&) -> HandlerResult {
      WsUpgrade upgrade;
      upgrade.session = [this](std::shared_ptr<WebSocket> socket, std::stop_token stop) {
        ++sessions_;
        // The loop ends once receive yields no message. Text and binary go back through different
        // calls because the tests check the binary flag as well as the bytes.
        while (auto message = socket->receive(stop)) {
          const auto sent = message->binary ? socket->send_binary(message->data) : socket->send_text(message->data);
          if (!sent) return;
        }
      };
      return upgrade;
    });
    EXPECT_TRUE(started) << started.error().message;
    server_ = std::move(*started);
    front_ = std::make_unique<vexo::test::TlsFront>(server_->port(), certificates_);
  }

  std::string url(std::string_view host) const {
    // The port is the front's, not the HTTP server's, so clients reach the TLS side. The host is
    // the caller's choice, since it is also the name the certificate gets checked against.
    return "wss://" + std::string(host) + ":" + std::to_string(front_->port()) + "/ws";
  }
  const TestCertificates& certificates() const { return certificates_; }
  int sessions() const { return sessions_; }

 private:
  // Members are destroyed in reverse order: first the front, then the server it forwards to, and
  // only then the counter that the session callback increments.
  TestCertificates certificates_;
  std::atomic<int> sessions_{0};
  std::unique_ptr<HttpServer> server_;
  std::unique_ptr<vexo::test::TlsFront> front_;
};

TEST(SecureWebSocketTest, ATrustedServerCarriesTextBinaryAndPingsByNameOrAddress) {
  SecureEchoServer server({"localhost", "127.0.0.1"});
  const vexo::test::TrustedAuthority trust(server.certificates().authority_pem);
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    WsConnectOptions options;
    // The wait loop below counts a pong as a received message, so receive has to hand pongs over.
    options.websocket.deliver_pongs = true;
    auto socket = ws_connect(server.url(host), options);
    ASSERT_TRUE(socket) << socket.error().message;
    ASSERT_TRUE((*socket)->send_text("hello over tls"));
    // The length is given because the text starts with a zero byte, where a plain C string
    // conversion would stop and leave nothing. Four escaped bytes plus the six of " frame" make
    // 10.
    const std::string bytes("\x00\x01\xfe\xff frame", 10);
    ASSERT_TRUE((*socket)->send_binary(bytes));
    ASSERT_TRUE((*socket)->ping());

    // The pong comes from the server's transport, the echoes from its session: their order is open.
    std::vector<WsMessage> echoes;
    int pongs = 0;
    // Runs until both echoes and the pong are in, whichever comes first. The 10s limit applies to
    // each receive, so a lost message fails the test instead of hanging it.
    while (echoes.size() < 2 || pongs < 1) {
      auto message = (*socket)->receive({}, 10s);
      ASSERT_TRUE(message) << message.error().message;
      if (message->pong) {
        ++pongs;
      } else {
        echoes.push_back(std::move(*message));
      }
    }
    EXPECT_EQ(echoes[0].data, "hello over tls");
    EXPECT_FALSE(echoes[0].binary);
    EXPECT_EQ(echoes[1].data, bytes);
    EXPECT_TRUE(echoes[1].binary);
  }
  // One session for each host in the loop.
  EXPECT_EQ(server.sessions(), 2);
}

// A certificate the client cannot vouch for ends the dial before a single byte of the application is sent.
TEST(SecureWebSocketTest, ARefusedCertificateFailsTheDialWithTheReason) {
  struct Case {
    std::string name;
    std::vector<std::string> certificate_names;
    bool trust_its_authority;
    std::string dialled_host;
    std::string error;
  };
  const Case cases[] = {
      {"unknown authority",
       {"localhost", "127.0.0.1"},
       false,
       "127.0.0.1",
       "tls handshake: certificate rejected: unable to get local issuer certificate"},
      {"other host name",
       {"gateway.test"},
       true,
       "localhost",
       "tls handshake: certificate rejected: hostname mismatch"},
      {"name but no address",
       {"localhost"},
       true,
       "127.0.0.1",
       "tls handshake: certificate rejected: IP address mismatch"},
  };
  // A second authority that signed none of the servers' certificates. Trusting it in the first
  // case leaves the client with an authority that cannot vouch for the server.
  const TestCertificates stranger = vexo::test::make_test_certificates({"localhost"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SecureEchoServer server(c.certificate_names);
    const vexo::test::TrustedAuthority trust(c.trust_its_authority ? server.certificates().authority_pem
                                                                   : stranger.authority_pem);
    const auto socket = ws_connect(server.url(c.dialled_host));
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.error().kind, WsError::Kind::Failed);
    EXPECT_EQ(socket.error().message, c.error);
    EXPECT_EQ(server.sessions(), 0);
  }
}

TEST(SecureWebSocketTest, APlainServerOnTheOtherEndFailsTheTlsHandshakePromptly) {
  auto started = HttpServer::start({}, [](const ServerRequest&) -> HandlerResult { return WsUpgrade{}; });
  ASSERT_TRUE(started) << started.error().message;
  WsConnectOptions options;
  options.timeout = 20s;
  const auto socket = ws_connect("wss://127.0.0.1:" + std::to_string((*started)->port()) + "/ws", options);
  ASSERT_FALSE(socket);
  // Only the prefix is compared, which leaves open how the TLS library words its complaint about a
  // non-TLS answer.
  EXPECT_TRUE(socket.error().message.starts_with("tls handshake: ")) << socket.error().message;
}

// A peer that takes the TCP connection (the kernel does) but never answers the TLS handshake.
TEST(SecureWebSocketTest, ASilentPeerEndsTheTlsHandshakeOnTimeoutOrStop) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // The port stays zero, so bind picks a free one; getsockname then writes it back into addr, and
  // the URL can only be built after that.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Nothing ever calls accept, so both dials below stay in this queue while their handshakes wait
  // for an answer.
  ASSERT_EQ(::listen(listener, 8), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const auto url = "wss://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/ws";

  WsConnectOptions short_wait;
  short_wait.timeout = 300ms;
  const auto timed_out = ws_connect(url, short_wait);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, WsError::Kind::Failed);
  EXPECT_EQ(timed_out.error().message, "tls handshake: timed out");

  // The stop request comes 100ms into the second dial, and the Cancelled kind tells it apart from
  // a timeout, which reports Failed. The thread is declared after the stop source, so it is joined
  // before the source goes away.
  std::stop_source stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  const auto cancelled = ws_connect(url, {}, stop.get_token());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, WsError::Kind::Cancelled);
  ::close(listener);
}

}  // namespace
}  // namespace vexo::net
