// Throughput of Broadcast<T> with the UI hub's ring size: cost of a publish with no reader, and items per
// second delivered to several concurrent receivers (lag reports are counted, not treated as errors).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/broadcast.hpp"

namespace {

constexpr std::size_t kBroadcastBenchRing = 256;
constexpr std::int64_t kBroadcastBenchItems = 100'000;

void BM_BroadcastPublishOnly(benchmark::State& state) {
  vexo::common::Broadcast<std::string> hub(kBroadcastBenchRing);
  auto idle = hub.subscribe();  // never reads: publish must not slow down for it
  for (auto _ : state) {
    benchmark::DoNotOptimize(hub.publish(std::string(64, 'x')));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BroadcastPublishOnly);

// Arg: number of receivers, each on its own thread.
void BM_BroadcastFanOut(benchmark::State& state) {
  const auto receivers = state.range(0);
  std::int64_t delivered = 0;
  std::int64_t lagged = 0;
  for (auto _ : state) {
    vexo::common::Broadcast<std::int64_t> hub(kBroadcastBenchRing);
    std::vector<std::int64_t> got(receivers, 0);
    std::vector<std::int64_t> lost(receivers, 0);
    {
      std::vector<std::jthread> threads;
      for (std::int64_t r = 0; r < receivers; ++r) {
        threads.emplace_back([&, r, receiver = hub.subscribe()]() mutable {
          for (;;) {
            const auto item = receiver.receive();
            if (item) {
              ++got[r];
            } else if (item.error().kind == vexo::common::BroadcastRecvError::Kind::Lagged) {
              lost[r] += static_cast<std::int64_t>(item.error().skipped);
            } else {
              return;
            }
          }
        });
      }
      for (std::int64_t i = 0; i < kBroadcastBenchItems; ++i) {
        hub.publish(i);
      }
      hub.close();
    }
    for (std::int64_t r = 0; r < receivers; ++r) {
      delivered += got[r];
      lagged += lost[r];
    }
  }
  state.SetItemsProcessed(delivered);
  state.counters["lagged_per_iter"] =
      benchmark::Counter(static_cast<double>(lagged), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BroadcastFanOut)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
