// The local MCP endpoint over a kept-alive connection (a no-op tools/call, tools/list of 40 tools), and the
// credential cipher. The endpoint figures report the 99th percentile of single requests as "p99_us".
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "mcp/bridge.hpp"
#include "mcp/crypto.hpp"
#include "net/http_server.hpp"
#include "server/handlers/integrations/mcp_server.hpp"
#include "server/http/http_app.hpp"
#include "support/temp_dir.hpp"
#include "tools/fake_tool.hpp"

namespace {

using namespace vexo;

// Runs a complete local server in the process and times single requests to it from a small
// blocking client, then separately times sealing and opening a short text. The endpoint is built
// with a chosen number of fake tools, and one shared loop sends the same body again and again over
// one connection while it collects a duration per request. This token links both sides: the
// endpoint is configured with it and the client sends it as its bearer token.
const std::string kToken(64, 'a');

// A minimal HTTP/1.1 client on one kept-alive connection.
class KeptAlive {
 public:
  explicit KeptAlive(std::uint16_t port) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fd_ = -1;
  }
  ~KeptAlive() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // Sends the body and returns the answer's body ("" on failure).
  std::string post(const std::string& body) {
    // No Connection header is needed, since HTTP/1.1 keeps a connection open by default.
    // Content-Length must match the body exactly, or the server would misjudge where the next
    // request begins.
    const std::string request =
        "POST /agent/mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nAuthorization: Bearer " + kToken +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return where SIGPIPE would
    // end the process. A partial send counts as a failure too.
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return {};
    std::string buffer;
    char chunk[65536];
    while (true) {
      // The buffer is examined again after every read, because the head and the body may arrive in
      // any number of pieces.
      const auto head_end = buffer.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const auto length_at = buffer.find("Content-Length: ");
        if (length_at != std::string::npos && length_at < head_end) {
          // 16 is the length of "Content-Length: ", and stoul stops at the line end. With the head
          // ending at offset 100 and a length of 20, the answer is complete at 124 bytes. The
          // header name is matched with exactly this spelling.
          const std::size_t length = std::stoul(buffer.substr(length_at + 16));
          if (buffer.size() >= head_end + 4 + length) return buffer.substr(head_end + 4, length);
        }
      }
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      // Zero means that the server closed the connection, a negative value an error; both give up
      // the answer.
      if (n <= 0) return {};
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  std::uint16_t port_;
  int fd_ = -1;
};

// The server with `tool_count` no-op tools in its registry.
struct Endpoint {
  // The order matters: the registry and the token are put into the state before the app is built
  // on it, and the app must exist before the server can take its handler. The port is known only
  // once the server listens, so the app is told last.
  explicit Endpoint(int tool_count) {
    auto pool = db::DbPool::create((dir.path() / "bench.db").string());
    state = std::make_shared<server::AppState>(config::Config{}, *pool);
    state->tools = std::make_shared<tools::ToolRegistry>(tools::ToolPolicy::defaults());
    for (int i = 0; i < tool_count; ++i) {
      state->tools->register_tool(std::make_shared<tools::test::FakeTool>("noop_" + std::to_string(i)));
    }
    state->agent_mcp_token = std::make_shared<const std::string>(kToken);
    auto handlers = std::make_shared<server::ApiHandlers>();
    server::handlers::mcp_server::add_routes(*handlers);
    app = std::make_unique<server::HttpApp>(state, "secret", false, handlers);
    http = std::move(*net::HttpServer::start({}, app->handler()));
    app->set_port(http->port());
  }
  // Stops the server while the app and the state its handler uses still exist.
  ~Endpoint() { http->stop(); }

  // Declared first and so destroyed last, which keeps the database's directory in place until the
  // state is gone.
  test::TempDir dir;
  std::shared_ptr<server::AppState> state;
  std::unique_ptr<server::HttpApp> app;
  std::unique_ptr<net::HttpServer> http;
};

void run_requests(benchmark::State& bench, Endpoint& endpoint, const std::string& body) {
  KeptAlive client(endpoint.http->port());
  // One untimed request proves that the endpoint answers, and keeps first-request costs out of the
  // samples.
  if (!client.ok() || client.post(body).empty()) {
    bench.SkipWithError("endpoint not reachable");
    return;
  }
  std::vector<double> micros;
  for (auto _ : bench) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(client.post(body));
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  // With 2,000 sorted samples the index is 1,980, so 19 slower requests lie above the reported
  // value.
  bench.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_NoopToolCall(benchmark::State& bench) {
  Endpoint endpoint(1);
  run_requests(bench, endpoint, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"noop_0"}})");
}
// The fixed count gives the percentile enough samples to rest on.
BENCHMARK(BM_NoopToolCall)->Iterations(2000);

void BM_ToolsListOf40(benchmark::State& bench) {
  Endpoint endpoint(40);
  run_requests(bench, endpoint, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
}
BENCHMARK(BM_ToolsListOf40)->Iterations(2000);

void BM_EncryptDecrypt10000(benchmark::State& bench) {
  const auto key = mcp::crypto::derive_key("bench");
  for (auto _ : bench) {
    // One iteration is 10,000 pairs, so a reported 10 ms means 1 microsecond for sealing and
    // opening one text.
    for (int i = 0; i < 10000; ++i) {
      auto sealed = mcp::crypto::encrypt(key, "an access token of typical length 0123456789");
      benchmark::DoNotOptimize(mcp::crypto::decrypt(key, *sealed));
    }
  }
}
BENCHMARK(BM_EncryptDecrypt10000)->Unit(benchmark::kMillisecond);

}  // namespace
