#pragma once
// What both filtering proxies share: the decision on a target, the address rule, name resolution, the
// record of refusals, and a listener whose accept loop serves each connection on a thread of its own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include "net/tcp.hpp"

namespace vexo::sandbox::proxy {

// Yes (connect) or no (refuse) for a host and port; may block while it decides.
using NetworkDecider = std::function<bool(const std::string& host, std::uint16_t port)>;
// Whether a resolved address may be connected to.
using AddressRule = std::function<bool(const net::tcp::IpAddress&)>;

// True for addresses on the public internet: not loopback, unspecified, link-local, private (10/8, 172.16/12,
// 192.168/16, 100.64/10, fc00::/7), multicast or broadcast, IPv4-mapped IPv6 forms judged as IPv4.
bool is_public_address(const net::tcp::IpAddress& address);

struct ProxyEnv {
  NetworkDecider decide;
  std::shared_ptr<const net::tcp::Resolver> resolver = std::make_shared<net::tcp::SystemResolver>();
  AddressRule admit = is_public_address;
  // Told of every refused target (by the decider or the address rule).
  std::function<void(const std::string& host, std::uint16_t port)> on_blocked;
  // For request heads, SOCKS messages and upstream connects; relays have none.
  std::chrono::milliseconds io_timeout{std::chrono::seconds(30)};
};

struct Refused {};
struct ConnectFailed {
  std::string text;
};
using Upstream = std::variant<net::tcp::Stream, Refused, ConnectFailed>;

// Decides, resolves once, keeps only the addresses the rule admits and connects to those.
Upstream connect_upstream(const ProxyEnv& env, const std::string& host, std::uint16_t port);

// A listener whose connections are each served by `serve` on a thread of its own. Destroying it stops
// accepting, ends the relays still running and joins every thread.
class ProxyServer {
 public:
  using Serve = std::function<void(net::tcp::Stream client, std::stop_token stop)>;
  ProxyServer(net::tcp::Listener listener, Serve serve, std::string accept_error_prefix);
  ~ProxyServer();
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  void accept_loop(std::stop_token stop);

  net::tcp::Listener listener_;
  std::uint16_t port_;
  Serve serve_;
  std::string accept_error_prefix_;
  struct Connection {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex mutex_;
  std::list<Connection> connections_;
  std::jthread acceptor_;
};

}  // namespace vexo::sandbox::proxy
