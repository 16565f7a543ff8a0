// DELIVERY frames from a gateway on loopback through the plugin's read loop, its de-duplication and a no-op
// handler: frames per second, none lost. The target is 10,000 frames/s.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "comm/corvanet/corvanet_plugin.hpp"
#include "support/fake_gateway.hpp"

namespace {

using vexo::test::FakeGateway;

// A gateway frame with a distinct 16-byte message id (the fake's helper varies one byte only).
std::string delivery_frame(std::uint32_t n) {
  std::string frame = FakeGateway::frame(7, R"({"senderId":"peer","stream":"dm","content":{"text":"hi"}})");
  for (int i = 0; i < 4; ++i) frame[7 + 12 + i] = static_cast<char>((n >> (8 * (3 - i))) & 0xFF);
  return frame;
}

void BM_DeliveriesThroughTheReadLoop(benchmark::State& state) {
  FakeGateway gateway;
  vexo::comm::corvanet::CorvanetPlugin plugin;
  std::atomic<std::uint64_t> delivered{0};
  plugin.set_message_handler(std::make_shared<const std::function<void(vexo::comm::CommMessage)>>(
      [&delivered](vexo::comm::CommMessage) { delivered.fetch_add(1, std::memory_order_relaxed); }));
  if (!plugin.connect({{"gateway", gateway.url()}, {"bot_id", "bench-bot"}, {"token", "t"}})) {
    state.SkipWithError("connect failed");
    return;
  }
  const auto batch = static_cast<std::uint32_t>(state.range(0));
  std::vector<std::string> frames;
  std::uint32_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    frames.clear();
    for (std::uint32_t i = 0; i < batch; ++i) frames.push_back(delivery_frame(next++));
    const std::uint64_t target = delivered.load() + batch;
    state.ResumeTiming();
    for (const auto& frame : frames) gateway.push(frame);
    // A lost frame shows in the "lost" counter instead of stalling the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (delivered.load(std::memory_order_relaxed) < target && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * batch);
  state.counters["lost"] = static_cast<double>(next - delivered.load());
  (void)plugin.disconnect();
}
BENCHMARK(BM_DeliveriesThroughTheReadLoop)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
