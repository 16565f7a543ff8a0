// Start-up waits for pending-task recovery: 100 unfinished sub-agent rows, each with a 50-message session
// that already ends in the assistant's answer, are read and settled.
#include <benchmark/benchmark.h>

#include <string>

#include "agent/orchestration/orchestrator.hpp"
#include "common/random.hpp"
#include "db/pool.hpp"
#include "db/queries/chats.hpp"
#include "db/queries/run.hpp"
#include "run_services.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace vexo;

constexpr int kRows = 100;
// Keep this even: m counts from 0 and odd m is the assistant, so the last message, m = 49, is an
// answer. With 51 messages each session would end on a user question and recovery would no longer
// meet finished work.
constexpr int kMessages = 50;

// Member order matters: dir is declared first and so destroyed last, after the runner and the pool
// that use the database inside it.
struct RecoveryFixture {
  test::TempDataDir dir;
  std::optional<db::DbPool> pool;
  std::shared_ptr<agent::Runner> runner;

  RecoveryFixture() {
    auto opened = db::open_database((dir.path() / "data" / "vexo.db").string());
    if (!opened) throw std::runtime_error(opened.error().message());
    pool = *opened;
    for (int row = 0; row < kRows; ++row) {
      // The same key goes on the messages and on the pending row, which is what ties a task to its
      // session.
      const std::string key = "subagent:bench:sa-" + std::to_string(row);
      for (int m = 0; m < kMessages; ++m) {
        const bool assistant = m % 2 == 1;
        (void)db::queries::append_session_message(
            *pool, common::random::uuid_v4(), key, assistant ? "assistant" : "user",
            std::string(assistant ? "An answer of some length. " : "A question? ") + std::to_string(m), std::nullopt,
            std::nullopt, std::nullopt, std::nullopt);
      }
      (void)db::queries::execute(*pool,
                                 "INSERT INTO pending_tasks (id, task_type, status, session_key, prompt, attempts, "
                                 "created_at) VALUES (?1, 'subagent', 'running', ?2, 'p', 1, unixepoch())",
                                 "sa-" + std::to_string(row), key);
    }
    agent::RunServices services =
        bench::run_services(*pool, std::make_shared<tools::ToolRegistry>(tools::ToolPolicy{}));
    runner = std::make_shared<agent::Runner>(std::move(services), std::make_shared<agent::CurrentRun>());
  }
};

void BM_RecoverHundredFinishedTasks(benchmark::State& state) {
  RecoveryFixture fixture;
  agent::orchestration::Orchestrator orchestrator({fixture.runner, *fixture.pool, nullptr, nullptr});
  for (auto _ : state) {
    // Recovery settles the rows, so without this reset the second iteration would find none
    // unfinished. The update has no WHERE clause and returns all 100 rows to running, outside the
    // timed part.
    state.PauseTiming();
    (void)db::queries::execute(*fixture.pool, "UPDATE pending_tasks SET status = 'running'");
    state.ResumeTiming();
    orchestrator.recover_pending_tasks();
  }
}
BENCHMARK(BM_RecoverHundredFinishedTasks)->Unit(benchmark::kMillisecond);

}  // namespace
