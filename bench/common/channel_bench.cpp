// Throughput of Channel<T>: values per second through a bounded buffer with one or several producers and
// consumers, and the cost of a send/receive pair without contention.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "common/channel.hpp"

namespace {

// Measures a channel in two settings: one thread that sends and takes back each value, and a fixed
// load passed from producer threads to consumer threads. In the second, every iteration builds a
// new channel, starts the consumers, lets the producers run to their end, then closes the channel
// so that the consumers can stop. Starting and joining the threads is therefore part of the
// measured time.
constexpr std::int64_t kChannelBenchItems = 100'000;

void BM_ChannelUncontended(benchmark::State& state) {
  // Each value is taken out before the next goes in, so the buffer never nears its capacity.
  vexo::common::Channel<std::int64_t> channel(1024);
  std::int64_t i = 0;
  for (auto _ : state) {
    (void)channel.try_send(i++);
    benchmark::DoNotOptimize(channel.try_receive());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChannelUncontended);

// Args: capacity, producers, consumers.
void BM_ChannelThroughput(benchmark::State& state) {
  const auto capacity = static_cast<std::size_t>(state.range(0));
  const auto producers = state.range(1);
  const auto consumers = state.range(2);
  // Integer division: 4 producers send 25,000 values each. The item count below multiplies this
  // share back, so it stays right when the division leaves a remainder.
  const std::int64_t per_producer = kChannelBenchItems / producers;
  for (auto _ : state) {
    vexo::common::Channel<std::int64_t> channel(capacity);
    // Declared after the channel, so the consumers are joined before the channel they refer to is
    // destroyed.
    std::vector<std::jthread> threads;
    for (std::int64_t c = 0; c < consumers; ++c) {
      threads.emplace_back([&channel] {
        while (auto value = channel.receive()) {
          benchmark::DoNotOptimize(*value);
        }
      });
    }
    {
      // Leaving this inner scope joins all senders, so the close below comes after the last send.
      std::vector<std::jthread> senders;
      for (std::int64_t p = 0; p < producers; ++p) {
        senders.emplace_back([&channel, per_producer] {
          for (std::int64_t i = 0; i < per_producer; ++i) {
            (void)channel.send(i);
          }
        });
      }
    }
    // Ends the consumers' receive loops; without it the join at the end of the iteration would
    // wait forever.
    channel.close();
  }
  state.SetItemsProcessed(state.iterations() * per_producer * producers);
}
BENCHMARK(BM_ChannelThroughput)
    ->Args({64, 1, 1})
    ->Args({1024, 1, 1})
    ->Args({64, 4, 1})
    ->Args({64, 4, 4})
    ->Args({0, 4, 4})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
