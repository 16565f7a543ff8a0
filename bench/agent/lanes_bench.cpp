// The cost of queueing agent work on a lane (what a request handler pays before it answers), and of one
// task's whole trip from enqueue to its completion notice.
#include <benchmark/benchmark.h>

#include <string>

#include "agent/lanes.hpp"
#include "common/log.hpp"

namespace {

vexo::agent::LaneTask lanes_bench_task() {
  vexo::agent::LaneTask task;
  task.id = "main-1700000000000000000";
  task.description = "chat:bench";
  task.enqueued_at = vexo::common::SystemClock::instance().steady_now();
  task.work = [](std::stop_token) -> vexo::agent::LaneResult { return {}; };
  task.warn_after_ms = 2000;
  return task;
}

// Enqueue alone: the pumps are stopped, so queued tasks stay queued and nothing else competes.
void BM_LaneEnqueue(benchmark::State& state) {
  vexo::common::log::configure("warn");
  vexo::agent::LaneManager manager;
  manager.shutdown();
  for (auto _ : state) {
    state.PauseTiming();
    vexo::agent::LaneTask task = lanes_bench_task();
    state.ResumeTiming();
    manager.enqueue("main", std::move(task));
  }
}
BENCHMARK(BM_LaneEnqueue);

// Enqueue, start on a thread of its own, run an empty job, release the slot and report.
void BM_LaneRoundTrip(benchmark::State& state) {
  vexo::common::log::configure("warn");
  vexo::agent::LaneManager manager;
  for (auto _ : state) {
    vexo::agent::LaneTask task = lanes_bench_task();
    auto [sender, receiver] = vexo::common::OneShot<vexo::agent::LaneResult>::make();
    task.completion.emplace(std::move(sender));
    manager.enqueue("desktop", std::move(task));
    benchmark::DoNotOptimize(receiver.receive());
  }
}
BENCHMARK(BM_LaneRoundTrip);

}  // namespace
