/*
 * Connects a proxy client's target on behalf of both protocols and runs the threads that serve
 * those clients. connect_upstream asks the decider, resolves the name, filters the addresses and
 * connects, reporting a refusal and a failed connection as different results. ProxyServer accepts
 * on one thread and gives each client its own, all of which must end before the members they use
 * are destroyed.
 */
#include "sandbox/proxy/connection.hpp"

#include "sandbox/utils.hpp"

namespace vexo::sandbox::proxy {

namespace {

using net::tcp::IpAddress;

bool connection_public_v4(const std::uint8_t* b) {
  if (b[0] == 0 || b[0] == 10 || b[0] == 127) return false;  // unspecified "this" net, private, loopback
  if (b[0] == 100 && (b[1] & 0xC0) == 64) return false;      // 100.64/10 shared address space
  if (b[0] == 169 && b[1] == 254) return false;              // link-local
  if (b[0] == 172 && (b[1] & 0xF0) == 16) return false;      // 172.16/12
  if (b[0] == 192 && b[1] == 168) return false;              // 192.168/16
  if (b[0] >= 224) return false;                             // multicast, reserved, broadcast
  return true;
}

}  // namespace

bool is_public_address(const IpAddress& address) {
  const auto& b = address.bytes;
  if (!address.v6) return connection_public_v4(b.data());
  bool mapped = b[10] == 0xFF && b[11] == 0xFF;
  for (int i = 0; i < 10; ++i) mapped = mapped && b[i] == 0;
  if (mapped) return connection_public_v4(b.data() + 12);
  bool zero_prefix = true;
  for (int i = 0; i < 15; ++i) zero_prefix = zero_prefix && b[i] == 0;
  if (zero_prefix && (b[15] == 0 || b[15] == 1)) return false;  // :: and ::1
  if ((b[0] & 0xFE) == 0xFC) return false;                      // fc00::/7 unique local
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;      // fe80::/10 link-local
  if (b[0] == 0xFF) return false;                               // multicast
  return true;
}

Upstream connect_upstream(const ProxyEnv& env, const std::string& host, std::uint16_t port) {
  const auto refuse = [&]() -> Upstream {
    if (env.on_blocked) env.on_blocked(host, port);
    return Refused{};
  };
  // Asked before any lookup, so a denied name is never resolved. A missing decider counts as no.
  if (!env.decide || !env.decide(host, port)) return refuse();
  std::vector<IpAddress> candidates;
  if (auto literal = IpAddress::parse(host)) {
    candidates.push_back(*literal);
  } else {
    auto resolved = env.resolver->resolve(host);
    if (!resolved) return ConnectFailed{resolved.error()};
    candidates = std::move(*resolved);
  }
  std::vector<net::tcp::Endpoint> endpoints;
  for (const auto& address : candidates) {
    // The connection below uses these checked addresses, not the name, so a second lookup cannot
    // bring in an unchecked one. Literal addresses pass the same rule.
    if (env.admit(address)) endpoints.push_back({address, port});
  }
  // A name that points only at addresses the rule keeps out is refused, not tried.
  if (endpoints.empty() && !candidates.empty()) {
    debug_log("refused non-public address for " + host, "error");
    return refuse();
  }
  auto stream = net::tcp::connect(endpoints, env.io_timeout);
  if (!stream) return ConnectFailed{stream.error()};
  return std::move(*stream);
}

// The acceptor is declared last in the class, so its thread starts only once the members that
// accept_loop uses are built.
ProxyServer::ProxyServer(net::tcp::Listener listener, Serve serve, std::string accept_error_prefix)
    : listener_(std::move(listener)),
      port_(listener_.port()),
      serve_(std::move(serve)),
      accept_error_prefix_(std::move(accept_error_prefix)),
      acceptor_([this](std::stop_token stop) { accept_loop(stop); }) {}

ProxyServer::~ProxyServer() {
  // The acceptor must be joined first, or it could add a connection after the list is swapped out.
  // The connection threads are then joined at the end of this body, while serve_ still exists.
  acceptor_.request_stop();
  acceptor_.join();
  std::list<Connection> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  // Each jthread is asked to stop and joined as the list goes.
}

void ProxyServer::accept_loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    auto client = listener_.accept(stop);
    if (!client) {
      if (stop.stop_requested()) return;
      debug_log(accept_error_prefix_ + client.error(), "error");
      continue;
    }
    std::lock_guard lock(mutex_);
    // Finished connections are joined here so the list does not grow with the server's age.
    std::erase_if(connections_, [](const Connection& connection) { return connection.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread([this, done, client = std::move(*client)](std::stop_token connection_stop) mutable {
      serve_(std::move(client), connection_stop);
      // The last thing the thread does, so the join in a later sweep hardly waits.
      done->store(true);
    });
    connections_.push_back(Connection{std::move(done), std::move(thread)});
  }
}

}  // namespace vexo::sandbox::proxy
