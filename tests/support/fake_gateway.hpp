#pragma once
// A fake cloud comms gateway on 127.0.0.1 speaking WebSocket over a raw socket, so a test controls what a
// real server library would hide: it answers CONNECT as scripted (AUTH_OK, AUTH_FAIL, a text message,
// silence), records every frame and ping the client sends with its arrival time, pushes any bytes (frames,
// malformed ones, zstd ones, repeated ids), ignores pings on request, drops the TCP connection, even in the
// middle of a message. In TLS mode a TlsFront with a test certificate stands before it and url() is wss://.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_certificates.hpp"

namespace vexo::test {

class TlsFront;

// One message the client sent: a binary frame (data = the gateway frame) or a ping.
struct GatewayReceived {
  int connection = 0;  // 1 for the first connection, 2 for the second, ...
  bool ping = false;
  std::string data;
  std::chrono::steady_clock::time_point at;
};

class FakeGateway {
 public:
  enum class Auth {
    Ok,        // AUTH_OK with the scripted payload
    Fail,      // AUTH_FAIL with the scripted payload
    Text,      // a WebSocket text message instead of a frame
    Silence,   // no answer at all
    Delivery,  // a DELIVERY frame instead of an auth answer
  };

  FakeGateway();
  // TLS mode: clients reach the gateway over TLS with `certificates`' server certificate.
  explicit FakeGateway(const TestCertificates& certificates);
  ~FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  // "ws://127.0.0.1:<port>/ws", in TLS mode "wss://127.0.0.1:<TLS port>/ws"; `host` replaces 127.0.0.1.
  std::string url(std::string_view host = "127.0.0.1") const;
  std::uint16_t port() const { return port_; }  // the plain port

  // How the next connections' CONNECT is answered (AUTH_OK with {"ok":true} by default).
  void answer(Auth auth, std::string payload = R"({"ok":true})");
  // Pings are recorded either way; answered with pongs unless ignored.
  void ignore_pings(bool ignore);

  // A gateway frame: version 1, the type, flags, the ids and sequence, and the payload.
  static std::string frame(std::uint8_t type, std::string_view payload, std::uint8_t message_id = 0,
                           std::uint8_t flags = 0);

  // Sends one binary message on the newest connection; false without one.
  bool push(std::string_view bytes);
  // Writes raw bytes to the newest connection's socket (say, half of a WebSocket frame).
  bool push_raw(std::string_view bytes);
  // The WebSocket header of a binary message of `size` bytes, for a message cut short with push_raw.
  static std::string binary_header(std::size_t size);
  // Sends a close frame on the newest connection.
  bool close();
  // Closes the newest connection's socket at once.
  bool drop();

  int connections() const;
  std::vector<GatewayReceived> received() const;
  // Binary frames of one connection, in order.
  std::vector<std::string> frames(int connection) const;
  // Waits until `done` holds for what was received, or the timeout passes. `done` runs under the gateway's
  // lock: it looks only at its arguments and never calls back into the gateway (that would deadlock).
  bool wait_until(const std::function<bool(const std::vector<GatewayReceived>&, int connections)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Waits for n binary frames on the connection.
  bool wait_for_frames(int connection, std::size_t n,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  struct Connection;
  void serve();
  void run(std::shared_ptr<Connection> connection);
  std::shared_ptr<Connection> newest() const;
  void record(GatewayReceived received);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Auth auth_ = Auth::Ok;
  std::string auth_payload_ = R"({"ok":true})";
  bool ignore_pings_ = false;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<GatewayReceived> received_;
  std::vector<std::jthread> threads_;
  std::jthread acceptor_;
  std::unique_ptr<TlsFront> tls_;  // last: stops relaying before the gateway goes
};

}  // namespace vexo::test
