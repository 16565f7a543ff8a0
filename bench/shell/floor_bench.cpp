// vexo beside its floor: the empty program linked against the same shared libraries (empty_program.cmake). A
// start that answers --version, and the relay from exec to its answer to the first message on standard input
// (the relay first joins a running server's extension socket, as it does for a browser). Each reports the peak
// memory of the ended process.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include "support/temp_dir.hpp"
#include "timed_run.hpp"
#include "vexo_process.hpp"

namespace {

using vexo::bench::run_timed;
using vexo::bench::TimedRun;

void floor_report(benchmark::State& state, double max_rss_kb_sum) {
  state.counters["max_rss_MB"] = benchmark::Counter(max_rss_kb_sum / 1024.0, benchmark::Counter::kAvgIterations);
}

void floor_measure(benchmark::State& state, const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const std::string& input, std::size_t answer_bytes) {
  double max_rss_kb = 0;
  for (auto _ : state) {
    const std::optional<TimedRun> run = run_timed(program, args, env, input, answer_bytes);
    if (!run) {
      state.SkipWithError("the program did not start or did not answer");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(run->elapsed).count());
    max_rss_kb += static_cast<double>(run->max_rss_kb);
  }
  floor_report(state, max_rss_kb);
}

void BM_Version_Vexo(benchmark::State& state) { floor_measure(state, VEXO_EXECUTABLE, {"--version"}, {}, {}, 0); }

void BM_Version_EmptyProgram(benchmark::State& state) {
  floor_measure(state, VEXO_EMPTY_PROGRAM, {"--version"}, {}, {}, 0);
}

// The server the relays join, started once (its data directory holds the extension token they present).
struct RelayServer {
  vexo::test::TempDir dir;
  std::optional<vexo::bench::VexoProcess> process;
};

RelayServer* relay_server() {
  static const std::unique_ptr<RelayServer> server = [] {
    auto made = std::make_unique<RelayServer>();
    made->process = vexo::bench::VexoProcess::spawn(made->dir.path(), vexo::bench::free_loopback_port());
    if (made->process && !made->process->wait_healthy()) made->process.reset();
    return made;
  }();
  return server->process ? server.get() : nullptr;
}

const std::string kPing = vexo::bench::native_frame(R"({"type":"ping"})");
const std::size_t kPongBytes = vexo::bench::native_frame(R"({"type":"pong"})").size();

void BM_RelayFirstMessage_Vexo(benchmark::State& state) {
  RelayServer* server = relay_server();
  if (server == nullptr) {
    state.SkipWithError("vexo did not start as the relay's server");
    return;
  }
  const std::vector<std::string> env{"VEXO_PORT=" + std::to_string(server->process->port()),
                                     "VEXO_DATA_DIR=" + server->dir.path().string()};
  floor_measure(state, VEXO_EXECUTABLE, {"chrome-extension://bench/"}, env, kPing, kPongBytes);
}

void BM_RelayFirstMessage_EmptyProgram(benchmark::State& state) {
  floor_measure(state, VEXO_EMPTY_PROGRAM, {"--frame"}, {}, kPing, kPongBytes);
}

BENCHMARK(BM_Version_Vexo)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_Version_EmptyProgram)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_RelayFirstMessage_Vexo)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_RelayFirstMessage_EmptyProgram)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
