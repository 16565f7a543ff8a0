// Time to register one local account: the bcrypt hash at the production cost dominates, plus three inserts
// and the signing of the first access token in one transaction.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "auth/accounts.hpp"
#include "db/pool.hpp"

namespace {

namespace fs = std::filesystem;

void BM_CreateUser(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("vexo-bench-auth-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  {
    auto pool = vexo::db::open_database((dir / "vexo.db").string());
    if (!pool) {
      state.SkipWithError(pool.error().message().c_str());
      fs::remove_all(dir);
      return;
    }
    vexo::config::AuthConfig auth;
    auth.access_secret = std::string(64, 'b');
    int n = 0;
    for (auto _ : state) {
      auto created = vexo::auth::create_user(auth, *pool, "user" + std::to_string(n++) + "@example.com",
                                             "a reasonably long passphrase", "Bench");
      if (!created) {
        state.SkipWithError(created.error().message().c_str());
        break;
      }
      benchmark::DoNotOptimize(created);
    }
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_CreateUser)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
