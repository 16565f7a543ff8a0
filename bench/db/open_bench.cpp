// Start-up cost of the database: opening and migrating a fresh file, and re-opening one already migrated.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "common/log.hpp"
#include "db/pool.hpp"

namespace {

// A scratch directory under the system temp folder, removed afterwards.
class DbBenchDir {
 public:
  DbBenchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexo-db-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, hence the mutable string. The path is
    // kept only on success and otherwise stays empty.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~DbBenchDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, which matters inside a
    // destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void BM_OpenAndMigrateFreshDatabase(benchmark::State& state) {
  vexo::common::log::configure("error");
  DbBenchDir dir;
  int n = 0;
  for (auto _ : state) {
    // A new name for each iteration; a repeated one would find the file already migrated and
    // measure the other case.
    const auto path = dir.path() / ("fresh-" + std::to_string(n++) + ".db");
    auto pool = vexo::db::open_database(path.string());
    if (!pool) state.SkipWithError(pool.error().message().c_str());
    // The pool goes out of scope at the end of each iteration, so its destruction is timed along
    // with the opening.
    benchmark::DoNotOptimize(pool);
  }
}
BENCHMARK(BM_OpenAndMigrateFreshDatabase)->Unit(benchmark::kMillisecond);

void BM_ReopenMigratedDatabase(benchmark::State& state) {
  vexo::common::log::configure("error");
  DbBenchDir dir;
  const auto path = (dir.path() / "migrated.db").string();
  // This untimed first open creates and migrates the file. Its result lives only as long as the if
  // statement, so it is gone before the loop starts.
  if (auto first = vexo::db::open_database(path); !first) {
    state.SkipWithError(first.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto pool = vexo::db::open_database(path);
    if (!pool) state.SkipWithError(pool.error().message().c_str());
    benchmark::DoNotOptimize(pool);
  }
}
BENCHMARK(BM_ReopenMigratedDatabase)->Unit(benchmark::kMillisecond);

}  // namespace
