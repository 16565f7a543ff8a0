// The filtering proxies against direct loopback connections: tunnel throughput, and the time from connect
// to the first byte of the upstream's answer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <list>
#include <thread>

#include "sandbox/proxy/http.hpp"
#include "sandbox/proxy/socks.hpp"

namespace {

using namespace std::chrono_literals;
using vexo::net::tcp::IpAddress;
namespace tcp = vexo::net::tcp;
namespace proxy = vexo::sandbox::proxy;

// Compares the same transfer with and without a proxy in between, all on loopback. A source thread
// serves a fixed number of bytes to each connection; the client side either connects straight to
// it or first performs an HTTP CONNECT or SOCKS5 handshake with a proxy, then reads. This payload
// of 67,108,864 bytes serves the throughput cases, while the first-byte cases use a source of a
// single byte. Connection set-up is inside the timed loop throughout.
constexpr std::size_t kPayload = 64u << 20;

// Answers every connection with `bytes` bytes, then closes.
class Source {
 public:
  explicit Source(std::size_t bytes) : bytes_(bytes), listener_(*tcp::Listener::bind_loopback()) {
    port_ = listener_.port();
    // Started last in the constructor, once the listener and the port are ready.
    thread_ = std::jthread([this](std::stop_token stop) {
      const std::string chunk(64 * 1024, 'x');
      // Holds one thread per connection. Declared after the chunk they share, so they are joined
      // before it is destroyed.
      std::list<std::jthread> served;
      while (true) {
        auto client = listener_.accept(stop);
        if (!client) return;
        served.emplace_back([this, &chunk, client = std::move(*client)]() mutable {
          for (std::size_t sent = 0; sent < bytes_; sent += chunk.size()) {
            // The last piece is trimmed: a 1-byte source sends 1 byte, and 64 MiB goes out as
            // 1,024 full chunks.
            if (!client.write_all(std::string_view(chunk).substr(0, std::min(chunk.size(), bytes_ - sent)))) return;
          }
          // Closing only the write side gives the reader its end of stream. The read that follows
          // then waits for the peer, at most 5 seconds, before the socket is dropped.
          client.shutdown_write();
          char sink[64];
          (void)client.read(sink, 5000ms);
        });
      }
    });
  }
  std::uint16_t port() const { return port_; }

 private:
  std::size_t bytes_;
  tcp::Listener listener_;
  std::uint16_t port_ = 0;
  // The last member, so it is destroyed first: the thread is asked to stop and joined while the
  // listener still exists.
  std::jthread thread_;
};

proxy::ProxyEnv bench_env() {
  proxy::ProxyEnv env;
  // Both callbacks accept everything, so the loopback target is let through and the rules
  // themselves cost next to nothing.
  env.decide = [](const std::string&, std::uint16_t) { return true; };
  env.admit = [](const IpAddress&) { return true; };
  return env;
}

tcp::Stream bench_connect(std::uint16_t port) {
  return std::move(*tcp::connect({{IpAddress::v4(127, 0, 0, 1), port}}, 5s));
}

// Reads until the peer closes; returns the byte count.
std::size_t bench_drain(tcp::Stream& stream) {
  // Kept between calls, so the timed loop does not allocate 256 KiB for each connection.
  static thread_local std::string buffer(256 * 1024, '\0');
  std::size_t total = 0;
  while (true) {
    auto n = stream.read(buffer);
    // An error ends the count in the same way as a regular close, with the bytes received so far.
    if (!n || *n == 0) return total;
    total += *n;
  }
}

// Opens a tunnel through the HTTP proxy and consumes its 39-byte answer.
tcp::Stream bench_http_tunnel(std::uint16_t proxy_port, std::uint16_t target) {
  auto stream = bench_connect(proxy_port);
  (void)stream.write_all("CONNECT 127.0.0.1:" + std::to_string(target) + " HTTP/1.1\r\n\r\n");
  // Exactly the proxy's answer is read. A byte left behind would be taken for the first byte of
  // the payload.
  std::string answer(proxy::kHttpTunnelEstablished.size(), '\0');
  (void)stream.read_exact(answer);
  return stream;
}

tcp::Stream bench_socks(std::uint16_t proxy_port, std::uint16_t target) {
  auto stream = bench_connect(proxy_port);
  // Greeting and connect request go out in one write: version 5 with one method, no
  // authentication, then CONNECT to an IPv4 address. The port is in network byte order, so 8080
  // becomes 31 and 144.
  const char request[] = {
      5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, static_cast<char>(target >> 8), static_cast<char>(target & 0xFF)};
  (void)stream.write_all(std::string_view(request, sizeof request));
  // 2 bytes choose the method and 10 make up the reply for an IPv4 address; all must be consumed
  // before the payload.
  char answer[12];
  (void)stream.read_exact(answer);
  return stream;
}

void BM_ThroughputDirect(benchmark::State& state) {
  Source source(kPayload);
  for (auto _ : state) {
    auto stream = bench_connect(source.port());
    benchmark::DoNotOptimize(bench_drain(stream));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

void BM_ThroughputConnectTunnel(benchmark::State& state) {
  Source source(kPayload);
  // Declared after the source and therefore destroyed before it, while its upstream still exists.
  auto http = proxy::serve_http_proxy(*tcp::Listener::bind_loopback(), bench_env());
  for (auto _ : state) {
    auto stream = bench_http_tunnel(http->port(), source.port());
    benchmark::DoNotOptimize(bench_drain(stream));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

void BM_FirstByteDirect(benchmark::State& state) {
  Source source(1);
  char byte;
  for (auto _ : state) {
    auto stream = bench_connect(source.port());
    (void)stream.read_exact(std::span(&byte, 1));
  }
}

void BM_FirstByteHttpTunnel(benchmark::State& state) {
  Source source(1);
  auto http = proxy::serve_http_proxy(*tcp::Listener::bind_loopback(), bench_env());
  char byte;
  for (auto _ : state) {
    // The time covers connecting to the proxy, the handshake, the proxy's own connection to the
    // source and the first relayed byte.
    auto stream = bench_http_tunnel(http->port(), source.port());
    (void)stream.read_exact(std::span(&byte, 1));
  }
}

void BM_FirstByteSocks(benchmark::State& state) {
  Source source(1);
  auto socks = proxy::serve_socks_proxy(*tcp::Listener::bind_loopback(), bench_env());
  char byte;
  for (auto _ : state) {
    auto stream = bench_socks(socks->port(), source.port());
    (void)stream.read_exact(std::span(&byte, 1));
  }
}

BENCHMARK(BM_ThroughputDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThroughputConnectTunnel)->Unit(benchmark::kMillisecond)->UseRealTime();
// Single connections vary a good deal, so five repetitions are run and only their aggregates
// reported.
BENCHMARK(BM_FirstByteDirect)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_FirstByteHttpTunnel)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(BM_FirstByteSocks)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly();

}  // namespace
