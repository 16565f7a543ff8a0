// Sign-in must not tell which addresses have accounts by its timing: a refused login of an unknown address
// costs one bcrypt check, like one of a known address. And the file browser lists a folder of 10,000 entries
// with one stat per entry.
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "auth/accounts.hpp"
#include "config/app_config.hpp"
#include "db/pool.hpp"
#include "server/app_state.hpp"
#include "server/handlers/auth/auth.hpp"
#include "server/handlers/files/files.hpp"
#include "support/temp_dir.hpp"

namespace {

using vexo::server::handlers::RequestBody;

// One database with one account, shared by the login cases.
struct LoginSetup {
  LoginSetup() {
    auto pool = vexo::db::open_database((dir.path() / "vexo.db").string());
    // Leaves ready false, which the login cases check before they touch the state.
    if (!pool) return;
    auto config = vexo::config::Config::defaults();
    config.auth.access_secret = std::string(64, 'b');
    state.emplace(config, *pool);
    // Set only once the account exists, because without it the known-address cases would measure
    // something else.
    if (vexo::auth::create_user(config.auth, *pool, "ann@example.com", "correct horse", "Ann")) ready = true;
  }
  // Declared before the state, so the directory is removed only after the state has been
  // destroyed.
  vexo::test::TempDir dir;
  std::optional<vexo::server::AppState> state;
  bool ready = false;
};

LoginSetup& login_setup() {
  // Built on the first call and then shared, so the account is created once and not for each case.
  static LoginSetup setup;
  return setup;
}

void bench_login(benchmark::State& state, const std::string& email, const std::string& password, int status) {
  auto& setup = login_setup();
  if (!setup.ready) {
    state.SkipWithError("no database");
    return;
  }
  const std::string body = nlohmann::json{{"email", email}, {"password", password}}.dump();
  for (auto _ : state) {
    const auto answer = vexo::server::handlers::auth::login(*setup.state, RequestBody{"application/json", body});
    // The expected status shows that the intended path was timed. A known address refused by
    // mistake, for example, stops the run instead of giving a plausible figure.
    if (answer.status != status) {
      state.SkipWithError(answer.body.c_str());
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
}

// The password is the right one for the existing account, so only the address makes this login
// fail.
void BM_LoginUnknownAddress(benchmark::State& state) { bench_login(state, "nobody@example.com", "correct horse", 401); }
void BM_LoginKnownAddressWrongPassword(benchmark::State& state) {
  bench_login(state, "ann@example.com", "wrong horse", 401);
}
void BM_LoginKnownAddress(benchmark::State& state) { bench_login(state, "ann@example.com", "correct horse", 200); }
// All three cases run the same fixed 20 iterations, which keeps their averages comparable.
BENCHMARK(BM_LoginUnknownAddress)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_LoginKnownAddressWrongPassword)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_LoginKnownAddress)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_BrowseTenThousandEntries(benchmark::State& state) {
  vexo::test::TempDir dir;
  for (int i = 0; i < 10'000; ++i) {
    // 7919 shares no factor with 10,000, so every number from 0 to 9,999 occurs once, in scattered
    // order: 0, 7919, 5838, 3757. Every tenth entry is a folder, which makes 1,000 folders and
    // 9,000 files.
    const std::string name = (i % 10 == 0 ? "Folder-" : "file-") + std::to_string((i * 7919) % 10'000);
    if (i % 10 == 0) {
      std::filesystem::create_directory(dir.path() / name);
    } else {
      // The temporary stream closes at the end of the statement, so no file stays open.
      std::ofstream(dir.path() / (name + ".txt")) << "x";
    }
  }
  const std::string body = nlohmann::json{{"path", dir.path().string()}}.dump();
  for (auto _ : state) {
    const auto answer = vexo::server::handlers::files::browse(RequestBody{"application/json", body});
    // An error answer would be quick to produce and would pass for a fast listing, so it ends the
    // run.
    if (answer.status != 200) {
      state.SkipWithError(answer.body.c_str());
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_BrowseTenThousandEntries)->Unit(benchmark::kMillisecond);

}  // namespace
