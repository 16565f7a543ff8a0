// Requests per second that the local server answers over kept-alive connections for a trivial handler (one
// connection per benchmark thread, each waiting for its answer before sending the next request), and the
// round trip of a WebSocket text message through an echo session.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

#include "net/http_server.hpp"
#include "net/ws_client.hpp"

namespace {

using vexo::net::HandlerResult;
using vexo::net::HttpServer;
using vexo::net::ServerRequest;
using vexo::net::ServerResponse;

// Starts one server on first use and keeps it for the whole process, so that every benchmark here
// and all their threads share it. Plain requests go over raw sockets, with answers cut from the
// stream by a size learned from the first one, while the WebSocket case uses the library's own
// client. In both, a client sends its next message only after the previous answer has arrived, so
// the figures show round trips and not pipelining.
HttpServer& bench_server() {
  static std::unique_ptr<HttpServer> server = [] {
    vexo::net::ServerOptions options;
    auto started = HttpServer::start(options, [](const ServerRequest& request) -> HandlerResult {
      if (request.path == "/ws") {
        vexo::net::WsUpgrade upgrade;
        upgrade.session = [](std::shared_ptr<vexo::net::WebSocket> socket, std::stop_token stop) {
          // Echoes one message at a time and ends the session when receive yields nothing or a
          // send fails.
          while (auto message = socket->receive(stop)) {
            if (!socket->send_text(message->data)) return;
          }
        };
        return upgrade;
      }
      // This body is 15 bytes long, a number that the keep-alive benchmark relies on to recognise
      // the first complete answer. Change both together.
      return ServerResponse::text(200, "{\"status\":\"ok\"}", "application/json");
    });
    return started ? std::move(*started) : nullptr;
  }();
  return *server;
}

int bench_connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    // The descriptor is already closed here; on success the caller owns it and has to close it.
    return -1;
  }
  return fd;
}

// Reads one whole answer of a known size.
bool bench_read_answer(int fd, std::string& buffer, std::size_t size) {
  // TCP may split an answer, so reading goes on until the whole size is there.
  while (buffer.size() < size) {
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  // Removes just one answer; surplus bytes stay in the buffer for the next call.
  buffer.erase(0, size);
  return true;
}

void BM_KeepAliveRequests(benchmark::State& state) {
  static std::once_flag started;
  // Every benchmark thread runs this function, and the server is up before any of them enters its
  // timed loop.
  std::call_once(started, [] { (void)bench_server(); });
  const int fd = bench_connect(bench_server().port());
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  static constexpr std::string_view kRequest = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // The first answer tells the size of every answer.
  std::string buffer;
  (void)::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL);
  // Complete means the head, its 4-byte blank line and the 15-byte body. The first test also
  // guards the second, which would otherwise calculate with npos.
  while (buffer.find("\r\n\r\n") == std::string::npos || buffer.size() < buffer.find("\r\n\r\n") + 4 + 15) {
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  // Head and body together. The loop depends on later answers having exactly this length; a header
  // of varying length would shift the boundaries.
  const std::size_t answer_size = buffer.size();
  buffer.clear();
  for (auto _ : state) {
    if (::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) <= 0 ||
        !bench_read_answer(fd, buffer, answer_size)) {
      state.SkipWithError("connection lost");
      break;
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}
// Real time is needed because the threads mostly wait on their sockets, which CPU time would leave
// out.
BENCHMARK(BM_KeepAliveRequests)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

void BM_WebSocketEchoRoundTrip(benchmark::State& state) {
  const auto url = "ws://127.0.0.1:" + std::to_string(bench_server().port()) + "/ws";
  auto socket = vexo::net::ws_connect(url);
  if (!socket) {
    state.SkipWithError("connect failed");
    return;
  }
  const std::string text(static_cast<std::size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    if (!(*socket)->send_text(text) || !(*socket)->receive()) {
      state.SkipWithError("connection lost");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  // Counts the payload once per round trip, although it travels in both directions.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WebSocketEchoRoundTrip)->Arg(64)->Arg(64 * 1024)->UseRealTime();

}  // namespace
