// Start-up of the vexo executable as the user meets it: from posix_spawn to the first 200 of GET /health,
// once on an empty data directory (database created and migrated, identity and settings written) and once on
// a directory an earlier run left behind. Each iteration also reports the process's memory, thread count and
// CPU time at the moment /health first answered. Stopping the process is outside the measured time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "support/temp_dir.hpp"
#include "vexo_process.hpp"

namespace {

using vexo::bench::VexoProcess;

// What /proc says about the process at the moment it first answered, summed over the iterations.
struct StartupSums {
  double rss_mb = 0;
  double hwm_mb = 0;
  double threads = 0;
  double cpu_ms = 0;
};

// Starts vexo on data_dir, times it to healthy and records what /proc says right then. False on failure
// (already reported to the state).
bool startup_measure_one(benchmark::State& state, const std::filesystem::path& data_dir, StartupSums& sums,
                         std::uint16_t port) {
  const auto begin = std::chrono::steady_clock::now();
  auto process = VexoProcess::spawn(data_dir, port);
  if (!process) {
    state.SkipWithError("posix_spawn of vexo failed");
    return false;
  }
  if (!process->wait_healthy()) {
    state.SkipWithError("vexo did not answer GET /health with 200");
    return false;
  }
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  sums.rss_mb += static_cast<double>(process->status_field("VmRSS").value_or(0)) / 1024.0;
  sums.hwm_mb += static_cast<double>(process->status_field("VmHWM").value_or(0)) / 1024.0;
  sums.threads += static_cast<double>(process->status_field("Threads").value_or(0));
  const auto cpu = process->cpu_time().value_or(std::chrono::nanoseconds(0));
  sums.cpu_ms += std::chrono::duration<double, std::milli>(cpu).count();
  if (!process->stop()) {
    state.SkipWithError("vexo did not exit cleanly on SIGTERM");
    return false;
  }
  return true;
}

// Averages per start. server_cpu_ms against the measured time tells work from waiting (disk syncs, a busy
// machine).
void startup_report(benchmark::State& state, const StartupSums& sums) {
  const auto average = benchmark::Counter::kAvgIterations;
  state.counters["rss_MB"] = benchmark::Counter(sums.rss_mb, average);
  state.counters["peak_rss_MB"] = benchmark::Counter(sums.hwm_mb, average);
  state.counters["threads"] = benchmark::Counter(sums.threads, average);
  state.counters["server_cpu_ms"] = benchmark::Counter(sums.cpu_ms, average);
}

void BM_StartToHealthy_FreshDataDir(benchmark::State& state) {
  StartupSums sums;
  for (auto _ : state) {
    const vexo::test::TempDir dir;
    if (!startup_measure_one(state, dir.path(), sums, vexo::bench::free_loopback_port())) return;
  }
  startup_report(state, sums);
}

void BM_StartToHealthy_ExistingDataDir(benchmark::State& state) {
  const vexo::test::TempDir dir;
  // One port, as a user's installation has: a start then finds everything as the previous one left it.
  const std::uint16_t port = vexo::bench::free_loopback_port();
  {
    // The first run on the directory lays it out; only the runs after it are measured.
    auto first = VexoProcess::spawn(dir.path(), port);
    if (!first || !first->wait_healthy() || !first->stop()) {
      state.SkipWithError("the preparing run of vexo failed");
      return;
    }
  }
  StartupSums sums;
  for (auto _ : state) {
    if (!startup_measure_one(state, dir.path(), sums, port)) return;
  }
  startup_report(state, sums);
}

// A headless server on an existing directory, left idle for a few seconds after its first answer: the memory
// and threads it keeps while nobody uses it. The measured time is the start to healthy, as above.
void BM_IdleHeadless_ExistingDataDir(benchmark::State& state) {
  const vexo::test::TempDir dir;
  const std::uint16_t port = vexo::bench::free_loopback_port();
  {
    auto first = VexoProcess::spawn(dir.path(), port);
    if (!first || !first->wait_healthy() || !first->stop()) {
      state.SkipWithError("the preparing run of vexo failed");
      return;
    }
  }
  double rss_mb = 0;
  double file_mb = 0;  // pages of the program and its libraries
  double anon_mb = 0;  // heap, stacks and written data
  double threads = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    auto process = VexoProcess::spawn(dir.path(), port);
    if (!process || !process->wait_healthy()) {
      state.SkipWithError("vexo did not answer GET /health with 200");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    rss_mb += static_cast<double>(process->status_field("VmRSS").value_or(0)) / 1024.0;
    file_mb += static_cast<double>(process->status_field("RssFile").value_or(0)) / 1024.0;
    anon_mb += static_cast<double>(process->status_field("RssAnon").value_or(0)) / 1024.0;
    threads += static_cast<double>(process->status_field("Threads").value_or(0));
    if (!process->stop()) {
      state.SkipWithError("vexo did not exit cleanly on SIGTERM");
      return;
    }
  }
  state.counters["idle_rss_MB"] = benchmark::Counter(rss_mb, benchmark::Counter::kAvgIterations);
  state.counters["idle_file_MB"] = benchmark::Counter(file_mb, benchmark::Counter::kAvgIterations);
  state.counters["idle_anon_MB"] = benchmark::Counter(anon_mb, benchmark::Counter::kAvgIterations);
  state.counters["idle_threads"] = benchmark::Counter(threads, benchmark::Counter::kAvgIterations);
}

// A few dozen starts give a steady mean; start-up is slow enough that more only lengthens the run.
BENCHMARK(BM_StartToHealthy_FreshDataDir)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_StartToHealthy_ExistingDataDir)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_IdleHeadless_ExistingDataDir)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
