#pragma once
// The scheduler: once a minute it clears old finished pending tasks, reads the enabled cron jobs and runs each
// one whose schedule came due since it last ran, one after another, recording every run on the job and in its
// history and announcing it with a desktop notification.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agent/runner.hpp"
#include "common/clock.hpp"
#include "common/periodic_timer.hpp"
#include "common/zone.hpp"
#include "db/pool.hpp"
#include "db/queries/cron_jobs.hpp"
#include "server/app_state.hpp"
#include "server/client_hub.hpp"
#include "tools/tasks/command_step.hpp"
#include "workflow/manager.hpp"

namespace vexo::server::scheduler {

inline constexpr std::string_view kSchedulerTarget = "vexo_server::scheduler";

// Starts an agent run (the runner in the server, a script in tests).
using RunAgent = std::function<std::expected<agent::RunEvents, ai::ProviderError>(agent::RunRequest)>;
// Shows a desktop notification (notify::send in the server, a recorder in tests).
using Notify = std::function<void(std::string_view title, std::string_view body)>;

// What the jobs run with.
struct Services {
  explicit Services(db::DbPool database) : pool(std::move(database)) {}
  db::DbPool pool;
  RunAgent run_agent;
  std::shared_ptr<ClientHub> hub;
  std::shared_ptr<workflow::WorkflowManager> workflows;  // may be empty: workflow jobs then fail
  Notify notify;
  tools::tasks::CommandLimits command_limits;
};

// One job's outcome: the error is present exactly when it failed.
struct RunOutcome {
  bool success = false;
  std::string output;
  std::optional<std::string> error;
};

// The enabled cron jobs in name order, each row read on its own (one that cannot be read is its own error), with
// a last_run stored as an integer read as its decimal digits.
db::queries::QueryResult<std::vector<db::queries::QueryResult<db::queries::CronJob>>> read_enabled_jobs(
    const db::DbPool& pool);

// The instant a job last ran as the scheduler reads last_run: Unix seconds written as an integer, or a
// "%Y-%m-%d %H:%M:%S" UTC text; anything else (or nothing) is 0.
std::int64_t reference_instant(const std::optional<std::string>& last_run);

// "role-name-in-lower-case-with-dashes.<emit>" when the binding emits, else nothing.
std::optional<std::string> slugify(const std::optional<std::string>& emit, std::string_view role_name);

// Runs one job by its task type; `stop` ends a running shell command or agent run.
RunOutcome execute_job(const db::queries::CronJob& job, const Services& services, std::stop_token stop = {});

class Scheduler {
 public:
  // Schedules are matched in `zone`'s local time; "now" comes from the clock.
  Scheduler(Services services, common::Clock& clock, common::zone::ZoneRef zone);

  // One pass: runs every due job before it returns; fails only when the job list cannot be read.
  std::expected<void, std::string> tick(std::stop_token stop = {});

 private:
  void run_due_job(const db::queries::CronJob& job, std::stop_token stop);

  Services services_;
  common::Clock& clock_;
  common::zone::ZoneRef zone_;
};

// The running scheduler: 10 s after start, then every 60 s with missed ticks run back to back; after each tick
// the expiring cache is purged. Destroying it stops a running job and the loop.
class SchedulerLoop {
 public:
  SchedulerLoop(std::shared_ptr<Scheduler> scheduler, common::Clock& clock,
                std::shared_ptr<BrowserSnapshots> cache = nullptr);
  ~SchedulerLoop();

 private:
  std::shared_ptr<Scheduler> scheduler_;
  std::stop_source stop_;
  common::PeriodicTimer timer_;
};

// Removes the cache entries stored at least `ttl` ago (an entry from the future counts as new).
void purge_expired(BrowserSnapshots& cache, common::Clock::TimePoint now, std::chrono::seconds ttl);

// Starts the server's scheduler with the state's services and notify::send.
std::unique_ptr<SchedulerLoop> start(std::shared_ptr<const AppState> state, common::zone::ZoneRef zone);

}  // namespace vexo::server::scheduler
