// One scheduler pass over 1,000 enabled jobs of which none is due: the clean-up statement, reading the jobs,
// parsing every schedule and finding its next occurrence.
#include <benchmark/benchmark.h>

#include <string>

#include "common/clock.hpp"
#include "common/log.hpp"
#include "common/zone.hpp"
#include "db/pool.hpp"
#include "db/queries/cron_jobs.hpp"
#include "db/queries/run.hpp"
#include "server/scheduler/scheduler.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace vexo;

constexpr int kJobs = 1000;
// 2023-11-14 22:13:20 UTC, the clock's start; every job last ran then.
constexpr std::int64_t kNow = 1'700'000'000;

void BM_SchedulerTickOver1000IdleJobs(benchmark::State& state) {
  common::log::configure("error");
  test::TempDir dir;
  auto pool = db::open_database((dir.path() / "vexo.db").string());
  if (!pool) {
    state.SkipWithError(pool.error().message().c_str());
    return;
  }
  // A mix of the forms users write: daily, weekday mornings, quarter-hourly, macros, five fields, a year.
  const char* schedules[] = {"0 0 9 * * *",  "0 30 8 * * 1-5",  "0 */15 * * * *",      "@daily",  "0 0 * * * *",
                             "*/15 * * * *", "0 9 * * MON-FRI", "0 0 12 1 JAN ? 2099", "@hourly", "0 0 7 * * *"};
  for (int i = 0; i < kJobs; ++i) {
    const std::string name = "job-" + std::to_string(i);
    if (!db::queries::create_cron_job(*pool, name, schedules[i % std::size(schedules)], "true", "bash", std::nullopt,
                                      std::nullopt, std::nullopt, true)) {
      state.SkipWithError("could not create the jobs");
      return;
    }
  }
  (void)db::queries::execute(*pool, "UPDATE cron_jobs SET last_run = '2023-11-14 22:13:20'");

  common::ManualClock clock(kNow);
  server::scheduler::Services services(*pool);
  int runs = 0;
  services.notify = [&runs](std::string_view, std::string_view) { ++runs; };
  server::scheduler::Scheduler scheduler(std::move(services), clock, common::zone::machine_zone());
  for (auto _ : state) {
    if (!scheduler.tick()) state.SkipWithError("the tick failed");
  }
  if (runs != 0) state.SkipWithError("a job was due");
  state.counters["jobs"] = kJobs;
}
BENCHMARK(BM_SchedulerTickOver1000IdleJobs)->Unit(benchmark::kMillisecond);

}  // namespace
