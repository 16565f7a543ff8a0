// Page text: strip_html over a 5 MB page (target: at least 100 MB/s). One browser action end to end: the
// executor, the bridge, a real /ws/extension socket session and a scripted extension that answers at once
// (target: p99 under 2 ms on loopback; the p99 counter is in microseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "browser/executor.hpp"
#include "browser/extension_bridge.hpp"
#include "net/http_server.hpp"
#include "net/ws_client.hpp"
#include "server/ws/extension_socket.hpp"
#include "tools/web/page_text.hpp"

namespace {

// Whole blocks are appended until the page holds at least the requested size, so the result
// overshoots by less than one block plus the closing tags. Each block mixes the cases a stripper
// has to tell apart: an entity, a run of spaces, a line break, a two-byte UTF-8 letter, a script
// holding a tag inside a string, and a style rule.
std::string sample_page(std::size_t size) {
  const std::string block =
      "<div class=\"item\"><h2>Title &amp; more</h2><p>Some visible text of the article, with  spaces\n and "
      "caf\xC3\xA9 words.</p><script>var x = '<b>' + 1;</script><style>.a { color: red }</style></div>\n";
  std::string page = "<html><head><title>Bench</title></head><body>";
  while (page.size() < size) page += block;
  return page + "</body></html>";
}

void BM_StripHtml(benchmark::State& state) {
  const std::string page = sample_page(5 * 1000 * 1000);
  for (auto _ : state) benchmark::DoNotOptimize(vexo::tools::web_tool::strip_html(page));
  // The rate counts bytes of HTML read, not of text produced, so it compares directly with the
  // target in MB/s.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_StripHtml)->Unit(benchmark::kMillisecond);

void BM_BrowserActionRoundTrip(benchmark::State& state) {
  vexo::browser::BridgeOptions options;
  options.detect_default_browser = false;
  auto bridge = vexo::browser::ExtensionBridge::create(options);
  // Every request is upgraded whatever its path. The lambdas hold their own shared reference to
  // the bridge, so a session can still use it for as long as the server keeps the handler.
  auto server = vexo::net::HttpServer::start({}, [bridge](const vexo::net::ServerRequest&) -> vexo::net::HandlerResult {
    vexo::net::WsUpgrade upgrade;
    upgrade.session = [bridge](std::shared_ptr<vexo::net::WebSocket> socket, std::stop_token stop) {
      vexo::server::ws::handle_extension_ws(*socket, bridge, std::move(stop));
    };
    return upgrade;
  });
  if (!server) {
    state.SkipWithError("server did not start");
    return;
  }
  auto extension = vexo::net::ws_connect("ws://127.0.0.1:" + std::to_string((*server)->port()) + "/ws/extension");
  if (!extension) {
    state.SkipWithError("extension did not connect");
    return;
  }
  (void)(*extension)->send_text(R"({"type":"hello","browser":"unknown","relay":true})");
  // Plays the extension: it echoes each request's id, which ties the answer to its call. The
  // thread borrows the client socket by reference and is declared after it, so it is joined before
  // the socket is destroyed, on every way out.
  std::jthread answering([&socket = **extension](std::stop_token stop) {
    while (auto message = socket.receive(stop)) {
      const auto request = nlohmann::json::parse(message->data);
      (void)socket.send_text(
          nlohmann::json{{"type", "tool_response"}, {"id", request["id"]}, {"result", {{"text", "ok"}}}}.dump());
    }
  });
  while (!bridge->is_connected()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const vexo::browser::BrowserExecutor executor(bridge);
  const nlohmann::json args = {{"url", "https://example.test/"}};
  std::vector<double> micros;
  for (auto _ : state) {
    // Each call is timed by hand because the library reports averages over the iterations, while
    // the target is a percentile.
    const auto start = std::chrono::steady_clock::now();
    auto answer = executor.execute("navigate", args);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!answer) state.SkipWithError(answer.error().message().c_str());
  }
  std::sort(micros.begin(), micros.end());
  // With 2,000 samples the index is 2000 * 99 / 100 = 1980, which leaves 19 slower calls above it.
  // The division rounds down, so the index stays inside any non-empty vector.
  if (!micros.empty()) state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  answering.request_stop();
  (*extension)->close();
}
BENCHMARK(BM_BrowserActionRoundTrip)->Iterations(2000);

}  // namespace
