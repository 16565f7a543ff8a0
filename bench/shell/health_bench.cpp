// GET /health answered by a running vexo process through its whole request pipeline (host check, CORS,
// security headers, tracing, compression), over kept-alive connections: one per benchmark thread, each
// waiting for its answer before sending the next request.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include "support/temp_dir.hpp"
#include "vexo_process.hpp"

namespace {

using vexo::bench::VexoProcess;

// One vexo process shared by every thread count, started on first use and stopped at exit.
struct HealthServer {
  vexo::test::TempDir dir;
  std::optional<VexoProcess> process;
};

VexoProcess* health_server() {
  static const std::unique_ptr<HealthServer> server = [] {
    auto made = std::make_unique<HealthServer>();
    made->process = VexoProcess::spawn(made->dir.path(), vexo::bench::free_loopback_port());
    if (made->process && !made->process->wait_healthy()) made->process.reset();
    return made;
  }();
  return server->process ? &*server->process : nullptr;
}

void BM_HealthKeepAlive(benchmark::State& state) {
  VexoProcess* server = health_server();
  if (server == nullptr) {
    state.SkipWithError("vexo did not start");
    return;
  }
  vexo::bench::HealthClient client(server->port());
  if (!client.connected()) {
    state.SkipWithError("connect failed");
    return;
  }
  for (auto _ : state) {
    if (client.get_health() != 200) {
      state.SkipWithError("GET /health did not answer 200");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_HealthKeepAlive)->UseRealTime()->Unit(benchmark::kMicrosecond)->Threads(1)->Threads(4)->Threads(16);

}  // namespace
