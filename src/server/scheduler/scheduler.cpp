/*
 * Decides which cron jobs are due, runs them and records the result. The timer in SchedulerLoop
 * calls Scheduler::tick, which works out each job's next occurrence after its last_run and hands
 * the due ones to run_due_job. That method runs the job through execute_job and writes a new
 * last_run, which the next tick reads back through reference_instant. The due state therefore
 * lives in the cron_jobs table and not in memory, so it survives a restart.
 */
#include "server/scheduler/scheduler.hpp"

#include <charconv>
#include <ctime>
#include <utility>

#include "common/cron.hpp"
#include "common/log.hpp"
#include "db/queries/run.hpp"
#include "notify/notify.hpp"

namespace vexo::server::scheduler {

namespace {

// Later than the last year a schedule can name: such a reference has no next occurrence anyway.
constexpr std::int64_t kLatestReference = 253402300799;  // 9999-12-31 23:59:59

// Finished tasks are kept for 7 days (604800 seconds). A row whose completed_at is NULL stays,
// because a comparison with NULL is not true in SQL.
constexpr std::string_view kCleanupSql =
    "DELETE FROM pending_tasks WHERE status IN ('completed', 'failed', 'cancelled')\n"
    "             AND completed_at < unixepoch() - (7 * 24 * 60 * 60)";

// The layout must stay the one reference_instant parses, since last_run is written here and read
// there: 0 becomes "1970-01-01 00:00:00".
std::string utc_text(std::int64_t unix_seconds) {
  const std::time_t t = unix_seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// The enabled jobs as the scheduler reads them: a last_run stored as a number (older data) comes as its
// digits, which reference_instant reads as Unix seconds, and every row is read on its own.
constexpr std::string_view kEnabledJobsSql =
    "SELECT id, name, schedule, command, task_type, message, deliver, instructions, enabled, "
    "CASE typeof(last_run) WHEN 'integer' THEN CAST(last_run AS TEXT) ELSE last_run END AS last_run, "
    "run_count, last_error, created_at FROM cron_jobs WHERE enabled = 1 ORDER BY name";

}  // namespace

// The outer result fails when the list itself cannot be read; each inner one carries the failure
// of a single row, which tick skips.
db::queries::QueryResult<std::vector<db::queries::QueryResult<db::queries::CronJob>>> read_enabled_jobs(
    const db::DbPool& pool) {
  using Row = db::queries::QueryResult<db::queries::CronJob>;
  return db::queries::read_list(pool, kEnabledJobsSql, [](const db::Statement& row) {
    // In place: converting the row's own result would turn its failure into the whole list's.
    return db::queries::QueryResult<Row>(std::in_place, db::queries::cron_job_from_row(row));
  });
}

// Tries the text as a whole number first and as a date second. A result of 0 makes the next
// occurrence count from 1970, so a job that never ran is normally due on the first tick.
std::int64_t reference_instant(const std::optional<std::string>& last_run) {
  if (!last_run) return 0;
  const std::string& text = *last_run;
  std::int64_t value = 0;
  // from_chars takes no leading plus, so it is stepped over here: "+1700000000" reads as
  // 1700000000. The check below turns away "+-5", which would otherwise pass as -5, as well as an
  // empty text and a lone "+".
  const char* first = text.data() + (text.starts_with('+') ? 1 : 0);
  const char* last = text.data() + text.size();
  std::int64_t reference = 0;
  if (first != last && !(text.starts_with('+') && text.size() > 1 && text[1] == '-')) {
    const auto parsed = std::from_chars(first, last, value);
    // The number must use up the whole text. "2024-05-01 10:00:00" parses as 2024 and stops at the
    // dash, so it goes on to the date format.
    if (parsed.ec == std::errc() && parsed.ptr == last) {
      reference = value;
    } else {
      std::tm tm{};
      const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
      // Text left after the seconds, such as a trailing "Z", rejects the date and leaves 0.
      if (end != nullptr && *end == '\0') reference = timegm(&tm);
    }
  }
  return (reference < 0 || reference > kLatestReference) ? 0 : reference;
}

// The clock is held by reference and must outlive the scheduler.
Scheduler::Scheduler(Services services, common::Clock& clock, common::zone::ZoneRef zone)
    : services_(std::move(services)), clock_(clock), zone_(zone) {}

std::expected<void, std::string> Scheduler::tick(std::stop_token stop) {
  // Cleanup is a side task: when it fails, the jobs of this tick still run.
  if (auto cleaned = db::queries::execute(services_.pool, kCleanupSql); !cleaned) {
    VLOG_WARN(kSchedulerTarget, "failed to cleanup old tasks: " + cleaned.error().message());
  }
  auto jobs = read_enabled_jobs(services_.pool);
  if (!jobs) return std::unexpected(jobs.error().message());

  // Every job of the tick is compared with one instant, however long the jobs before it take.
  const std::int64_t now = clock_.now_unix_seconds();
  for (const auto& row : *jobs) {
    // Checked between jobs. Those not reached keep their last_run and so stay due for a later
    // tick.
    if (stop.stop_requested()) break;
    if (!row) {
      // One row that cannot be read must not stop every other job.
      VLOG_WARN(kSchedulerTarget, "skipping a scheduled job that cannot be read", {{"error", row.error().message()}});
      continue;
    }
    const auto& job = *row;
    const auto schedule = common::cron::parse(job.schedule);
    // Nothing is written to the job's row here, so the same warning returns on each tick until the
    // expression is changed.
    if (!schedule) {
      VLOG_WARN(kSchedulerTarget, "invalid cron expression",
                {{"job", job.name}, {"error", "Invalid expression: " + schedule.error()}});
      continue;
    }
    // Missed occurrences collapse into one run. With a five-minute schedule, last_run 10:00 and
    // now 10:17, the next occurrence is 10:05, so the job runs once; last_run then becomes at
    // least 10:17 and 10:05 to 10:15 are not made up.
    const auto next = common::cron::next_after(*schedule, reference_instant(job.last_run), zone_.get());
    if (!next || *next > now) continue;
    run_due_job(job, stop);
  }
  return {};
}

// The clock is read again after the job ends, so last_run is the finishing time: a job running
// from 10:00 to 10:07 skips an occurrence at 10:05. run_count also rises for a failed run.
void Scheduler::run_due_job(const db::queries::CronJob& job, std::stop_token stop) {
  VLOG_INFO(kSchedulerTarget, "executing scheduled task", {{"job", job.name}});
  // A history row that cannot be started does not hold the job back; just the finishing update
  // below is left out.
  auto history = db::queries::start_cron_history(services_.pool, job.id);
  const RunOutcome outcome = execute_job(job, services_, stop);

  // A view into outcome, which must therefore stay alive and unchanged until both updates are
  // done.
  const std::optional<std::string_view> error =
      outcome.error ? std::optional<std::string_view>(*outcome.error) : std::nullopt;
  // last_run is the scheduler's own clock (the same UTC text SQLite writes), so the run and the due rule agree.
  (void)db::queries::execute(services_.pool,
                             "UPDATE cron_jobs SET last_run = ?3, run_count = run_count + 1, last_error = ?2 "
                             "WHERE id = ?1",
                             job.id, error, utc_text(clock_.now_unix_seconds()));
  if (history) {
    // Empty output is passed on as no value rather than as an empty text.
    const std::optional<std::string_view> output =
        outcome.output.empty() ? std::nullopt : std::optional<std::string_view>(outcome.output);
    (void)db::queries::finish_cron_history(services_.pool, history->id, outcome.success, output,
                                           outcome.success ? std::nullopt : error);
  }
  if (outcome.success) {
    VLOG_INFO(kSchedulerTarget, "task completed", {{"job", job.name}});
    if (services_.notify) services_.notify("Vexo", job.name + " completed");
  } else {
    VLOG_WARN(kSchedulerTarget, "task failed", {{"job", job.name}, {"error", outcome.error.value_or("")}});
    if (services_.notify) services_.notify("Vexo", job.name + " failed: " + outcome.error.value_or(""));
  }
}

void purge_expired(BrowserSnapshots& cache, common::Clock::TimePoint now, std::chrono::seconds ttl) {
  std::lock_guard lock(cache.mutex);
  std::erase_if(cache.entries, [&](const auto& entry) {
    // An entry stamped later than now gets age zero instead of a negative one. The cast below
    // drops fractions, so at a ttl of 60 seconds an age of 59.9 counts as 59 and the entry stays.
    const auto age = now > entry.second.stored_at ? now - entry.second.stored_at : common::Clock::Duration::zero();
    return std::chrono::duration_cast<std::chrono::seconds>(age) >= ttl;
  });
}

// The callback takes its token from stop_, so stop_ must be declared before timer_ in the class.
// It also captures the clock by reference, which has to outlive the loop.
SchedulerLoop::SchedulerLoop(std::shared_ptr<Scheduler> scheduler, common::Clock& clock,
                             std::shared_ptr<BrowserSnapshots> cache)
    : scheduler_(std::move(scheduler)),
      timer_(
          clock, std::chrono::seconds(10), std::chrono::seconds(60),
          [scheduler = scheduler_, cache = std::move(cache), stop = stop_.get_token(), &clock] {
            // A failed tick is logged and the timer goes on; the cache is purged either way.
            if (auto ticked = scheduler->tick(stop); !ticked) {
              VLOG_WARN(kSchedulerTarget, "scheduler tick error: " + ticked.error());
            }
            if (cache) purge_expired(*cache, clock.steady_now(), BrowserSnapshots::kLifetime);
          },
          {}, common::MissedTicks::CatchUp) {}

SchedulerLoop::~SchedulerLoop() {
  // A running job is stopped first, so the timer's thread can be joined at once.
  stop_.request_stop();
  timer_.stop();
}

// Takes the needed handles out of the state and does not keep the state itself. command_limits
// stays at its defaults.
std::unique_ptr<SchedulerLoop> start(std::shared_ptr<const AppState> state, common::zone::ZoneRef zone) {
  Services services(state->db);
  services.run_agent = [runner = state->runner](agent::RunRequest request) { return runner->run(std::move(request)); };
  services.hub = state->hub;
  services.workflows = state->workflows;
  services.notify = [](std::string_view title, std::string_view body) { notify::send(title, body); };
  auto& clock = common::SystemClock::instance();
  auto scheduler = std::make_shared<Scheduler>(std::move(services), clock, zone);
  return std::make_unique<SchedulerLoop>(std::move(scheduler), clock, state->browser_snapshots);
}

}  // namespace vexo::server::scheduler
