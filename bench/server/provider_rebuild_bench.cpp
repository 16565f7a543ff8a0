// One rebuild of the live provider list as a settings change runs it: twenty stored profiles, models.yaml read
// afresh and three agent programs on PATH whose version probes answer at once, then the swap into the runner.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "agent/memory/selector.hpp"
#include "agent/orchestration/concurrency.hpp"
#include "agent/runner.hpp"
#include "config/models.hpp"
#include "db/pool.hpp"
#include "db/queries/provider_profiles.hpp"
#include "pakt/hooks.hpp"
#include "server/app_state.hpp"
#include "server/handlers/providers/provider_reload.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace vexo;

// Writes a shell script called name that prints a version and exits, whatever its arguments. The
// execute bits are set in a second step, since a PATH search passes over a file that cannot be
// executed.
void rebuild_stub_program(const test::TempDir& dir, const std::string& name) {
  const auto file = dir.write(name, "#!/bin/sh\necho 1.0.0\n");
  ::chmod(file.c_str(), 0755);
}

// Everything before the loop is untimed preparation. The library may call this function several
// times to settle the iteration count, and each call then builds its own directories, database and
// runner.
void BM_ProviderRebuild(benchmark::State& bench) {
  test::TempDataDir data;
  test::TempDir programs;
  for (const char* name : {"claude", "codex", "gemini"}) rebuild_stub_program(programs, name);
  // The stub directory comes first, so a lookup of these three names finds the stubs before a
  // program installed in the system directories.
  test::EnvGuard path("PATH", programs.path().string() + ":/usr/bin:/bin");
  auto catalogue = config::models::load_models_config();
  for (auto& entry : catalogue.cli_providers) entry.active = true;
  // The active flags have to reach the disk: the rebuild reads the file again, so changing only
  // the copy in memory would not affect it.
  if (!config::models::save_models_config(catalogue)) return bench.SkipWithError("cannot write models.yaml");

  auto pool = db::open_database((data.path() / "vexo.db").string());
  if (!pool) return bench.SkipWithError("cannot open the database");
  const char* types[] = {"anthropic", "openai", "google", "ollama", "deepseek"};
  // The types repeat every five profiles, four of each: i = 7 stores "p7" as a "google" profile,
  // since 7 % 5 is 2. The ids must differ for twenty separate profiles to exist.
  for (int i = 0; i < 20; ++i) {
    const auto created =
        db::queries::create_auth_profile(*pool, "p" + std::to_string(i), "profile", types[i % 5], "key", std::nullopt,
                                         std::nullopt, i, std::nullopt, std::nullopt);
    if (!created) return bench.SkipWithError("cannot store a profile");
  }

  auto state = std::make_shared<server::AppState>(config::Config::defaults(), *pool);
  state->models = std::make_shared<const config::ModelsConfig>(catalogue);
  state->selector = std::make_shared<agent::memory::selector::ModelSelector>(catalogue);
  // The provider list starts empty, so whatever it holds after the loop was put there by the
  // reload. The selector is the one the state holds, not a second copy.
  agent::RunServices services{.sessions = agent::SessionStore(*pool),
                              .providers = std::make_shared<agent::ProviderList>(),
                              .tools = nullptr,
                              .db = *pool,
                              .selector = state->selector,
                              .concurrency = std::make_shared<agent::orchestration::ConcurrencyController>(),
                              .hooks = std::make_shared<pakt::HookDispatcher>(),
                              .roles = std::make_shared<agent::SharedRoles>(),
                              .skills = std::nullopt,
                              .clock = nullptr,
                              .extensions = {}};
  // services is moved from here, so the list is reached through the runner from now on.
  state->runner = std::make_shared<agent::Runner>(std::move(services), std::make_shared<agent::CurrentRun>());

  // The first pass fills an empty list and later ones meet a full list, on the same state each
  // time.
  for (auto _ : bench) server::handlers::provider::reload_providers(*state);
  const auto live = state->runner->services().providers->size();
  // Twenty stored profiles and three stub programs make 23. Checking after the last pass also
  // catches entries piling up: two passes that appended would give 46.
  if (live != 23) bench.SkipWithError(("expected 23 providers, got " + std::to_string(live)).c_str());
}
// Wall time is used because CPU time of this thread would leave out the waiting for the probed
// child processes.
BENCHMARK(BM_ProviderRebuild)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
