// GET /roles reads the role folders from disk on every call: one page of 100 stored roles beside 50 user role
// folders must answer well within 50 ms.
#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>
#include <string>

#include "config/app_config.hpp"
#include "db/pool.hpp"
#include "db/queries/roles.hpp"
#include "server/app_state.hpp"
#include "server/handlers/roles/roles.hpp"
#include "support/temp_dir.hpp"

namespace {

// Prepares the data once. A failed step returns early from the constructor and leaves ready false,
// which the benchmark must check before it touches state.
struct RolesSetup {
  RolesSetup() {
    std::filesystem::create_directories(dir.path() / "data");
    auto pool = vexo::db::open_database((dir.path() / "data" / "vexo.db").string());
    if (!pool) return;
    // AppState needs an open pool, hence the optional that is filled only here.
    state.emplace(vexo::config::Config::defaults(), *pool);
    state->active_roles = std::make_shared<vexo::agent::SharedRoles>();
    for (int i = 0; i < 100; ++i) {
      const std::string id = "role-" + std::to_string(i);
      if (!vexo::db::queries::create_role(*pool, id, std::nullopt, "Stored " + std::to_string(i), "d",
                                          "---\nname: x\n---\n", "{}", std::nullopt, std::nullopt)) {
        return;
      }
    }
    for (int i = 0; i < 50; ++i) {
      const auto folder = dir.path() / "user" / "roles" / ("Folder " + std::to_string(i));
      std::filesystem::create_directories(folder);
      // Each temporary stream closes at the end of its statement, so the files are complete on
      // disk before anything lists them.
      std::ofstream(folder / "ROLE.md") << "---\nname: Folder " << i << "\ndescription: on disk\n---\nBody\n";
      std::ofstream(folder / "role.json") << R"({"workflows":{},"skills":[]})";
      std::ofstream(folder / "manifest.json") << R"({"version":"1.0.0"})";
    }
    ready = true;
  }
  // Members are destroyed in reverse order, so declaring the directory first keeps it in place
  // until the state using the database inside it is gone.
  vexo::test::TempDataDir dir;
  std::optional<vexo::server::AppState> state;
  bool ready = false;
};

void BM_ListRolesWithFolders(benchmark::State& state) {
  // Static, so repeated calls of this function by the library share one setup instead of storing
  // the 100 roles and writing the 50 folders again.
  static RolesSetup setup;
  if (!setup.ready) {
    state.SkipWithError("no database");
    return;
  }
  for (auto _ : state) {
    // The limit equals the number of stored roles, so a page has room for all of them.
    const auto answer = vexo::server::handlers::roles::list(*setup.state, "limit=100");
    if (answer.status != 200) {
      state.SkipWithError(answer.body.c_str());
      break;
    }
    // Keeps the compiler from dropping an answer that is otherwise read only for its status.
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_ListRolesWithFolders)->Unit(benchmark::kMillisecond);

}  // namespace
