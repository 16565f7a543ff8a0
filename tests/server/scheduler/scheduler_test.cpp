// The scheduler on a manual clock and a migrated database, with a scripted agent, a fake workflow manager and
// recorded notifications.
#include "server/scheduler/scheduler.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <mutex>

#include "common/log.hpp"
#include "common/zone.hpp"
#include "support/fake_workflow_manager.hpp"
#include "support/migrated_db.hpp"
#include "support/utc_time.hpp"

namespace vexo::server::scheduler {
namespace {

using namespace std::chrono_literals;

using test::utc;

class SchedulerTest : public testing::Test {
 protected:
  // Every test begins at 10:20 UTC on 5 June 2024, and the expected due times follow from that.
  // services_ is built from db_.pool(), so db_ has to stay declared above it.
  SchedulerTest() : clock_(utc("2024-06-05 10:20:00")), services_(db_.pool()) {
    services_.hub = hub_;
    services_.workflows = workflows_;
    // Title and body are joined into one string so that the outcome of a whole tick can be
    // compared as a list.
    services_.notify = [this](std::string_view title, std::string_view body) {
      std::lock_guard lock(mutex_);
      notes_.push_back(std::string(title) + ": " + std::string(body));
    };
    // The scripted events are sent before the receiver is handed back, so the scheduler finds them
    // already waiting. The sender goes away on return, so nothing more can follow them.
    services_.run_agent = [this](agent::RunRequest request) -> std::expected<agent::RunEvents, ai::ProviderError> {
      requests_.push_back(request);
      auto [sender, receiver] = ai::stream_channel();
      for (auto& event : agent_events_) sender.send(event);
      return std::move(receiver);
    };
  }

  // Without a last_run the job has not run yet. Without a message an agent job uses its command as
  // the prompt.
  void job(std::string_view name, std::string_view schedule, std::string_view type, std::string_view command,
           std::optional<std::string> last_run = std::nullopt, std::optional<std::string> message = std::nullopt) {
    // The values are bound in column order, command before type, which is not the order of the
    // parameters.
    db_.exec(
        "INSERT INTO cron_jobs (name, schedule, command, task_type, message, last_run) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        name, schedule, command, type, message, last_run);
  }
  std::vector<std::string> tick() {
    // Each tick uses a new Scheduler, so what one tick knows about an earlier one must come from
    // the database.
    Scheduler scheduler(services_, clock_, common::zone::find_zone("UTC"));
    // Only the notes are reset here; requests_ keeps growing over several ticks.
    notes_.clear();
    EXPECT_TRUE(scheduler.tick());
    return notes_;
  }
  // An SQL NULL comes back as the text "NULL", which is what the tests compare with.
  std::string column(std::string_view name, std::string_view column) const {
    return db_.value("SELECT " + std::string(column) + " FROM cron_jobs WHERE name = '" + std::string(name) + "'");
  }

  test::MigratedDb db_;
  common::ManualClock clock_;
  std::shared_ptr<ClientHub> hub_ = std::make_shared<ClientHub>();
  std::shared_ptr<test::FakeWorkflowManager> workflows_ = std::make_shared<test::FakeWorkflowManager>();
  Services services_;
  std::mutex mutex_;
  std::vector<std::string> notes_;
  std::vector<agent::RunRequest> requests_;
  // The same events are replayed for each agent job of a tick.
  std::vector<ai::StreamEvent> agent_events_;
};

using Notes = std::vector<std::string>;

TEST(SchedulerReference, LastRunTexts) {
  struct Case {
    std::optional<std::string> text;
    std::int64_t instant;
  };
  // The result is in Unix seconds: 10:00:00 on 5 June 2024 is 1717581600. Whatever cannot be used
  // gives 0, the epoch, which makes the job look long overdue. That covers a negative number, a
  // "T" between date and time, and twenty digits, which do not fit in 64 bits.
  const Case cases[] = {
      {std::nullopt, 0},
      {"1700000000", 1700000000},
      {"+1700000000", 1700000000},
      {"-5", 0},
      {"2024-06-05 10:00:00", 1717581600},
      {"2024-06-05T10:00:00", 0},
      {"garbage", 0},
      {"", 0},
      {"99999999999999999999", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(reference_instant(c.text), c.instant) << c.text.value_or("NULL");
}

TEST(SchedulerSlug, RoleNameInLowerCaseWithDashes) {
  // Only the role name is rewritten. The event name after the dot keeps its underscore, and with
  // no event there is no slug at all.
  EXPECT_EQ(slugify(std::string("lead_found"), "Sales Bot"), "sales-bot.lead_found");
  EXPECT_EQ(slugify(std::nullopt, "Sales Bot"), std::nullopt);
}

TEST_F(SchedulerTest, DueJobsRunOnceInNameOrderAndAreRecorded) {
  // The first cron field is the seconds, so this means 09:00:00 daily. With no last run the search
  // starts at the epoch, so the job is due at 10:20.
  job("b-never-ran", "0 0 9 * * *", "bash", "echo hi");
  // The empty task type is run as a shell command, just like "bash" and "shell".
  job("a-old", "0 0 * * * *", "", "echo old", "2024-06-02 10:20:00");    // due many times since: runs once
  job("c-recent", "@hourly", "shell", "echo x", "2024-06-05 10:05:00");  // next at 11:00
  // The sixth field is not a valid weekday. The job is skipped with a warning, and the other jobs
  // still run.
  job("d-bad", "0 * * * *  x", "bash", "echo never");
  // The seventh field is the year. 2020 lies before the last run, so no further occurrence exists.
  job("e-past-year", "0 0 0 1 1 * 2020", "bash", "echo never", "2024-06-01 00:00:00");
  common::log::Capture capture;
  EXPECT_EQ(tick(), (Notes{"Vexo: a-old completed", "Vexo: b-never-ran completed"}));
  EXPECT_TRUE(capture.contains(common::log::Level::Warn, "invalid cron expression"));
  EXPECT_EQ(column("a-old", "run_count"), "1");
  // The time of the tick is stored, not the 10:00 occurrence that made the job due. This is what
  // turns many missed hours into a single run.
  EXPECT_EQ(column("a-old", "last_run"), "2024-06-05 10:20:00");
  EXPECT_EQ(column("b-never-ran", "last_error"), "NULL");
  EXPECT_EQ(db_.value("SELECT output FROM cron_history h JOIN cron_jobs j ON j.id = h.job_id WHERE j.name = "
                      "'b-never-ran'"),
            "hi\n");
  EXPECT_EQ(column("d-bad", "run_count"), "0");

  // A minute later nothing is due; at 11:00 the hourly ones come again.
  clock_.advance(1min);
  EXPECT_EQ(tick(), Notes{});
  // This moves the clock from 10:21 to exactly 11:00, so an occurrence equal to the current time
  // counts as due. b-never-ran has to wait for 09:00 the next day.
  clock_.advance(39min);
  EXPECT_EQ(tick(), (Notes{"Vexo: a-old completed", "Vexo: c-recent completed"}));
}

TEST_F(SchedulerTest, AnIntegerLastRunIsUnixSecondsAndAnUnreadableRowIsSkippedAlone) {
  job("a-int-due", "@hourly", "bash", "echo due");        // last ran 09:00: due at 10:00
  job("b-int-recent", "@hourly", "bash", "echo recent");  // last ran 10:00: next at 11:00
  job("c-unreadable", "@hourly", "bash", "echo never");
  job("d-fine", "@hourly", "bash", "echo fine");
  // job() can bind only text, so the numbers are written by an UPDATE. The two values are 3600
  // seconds apart, 09:00 and 10:00 UTC.
  db_.exec("UPDATE cron_jobs SET last_run = 1717578000 WHERE name = 'a-int-due'");
  db_.exec("UPDATE cron_jobs SET last_run = 1717581600 WHERE name = 'b-int-recent'");
  // The byte 0xFF is not valid UTF-8, so this row cannot be read as text. Both its neighbours in
  // name order must be handled as usual.
  db_.exec("UPDATE cron_jobs SET message = CAST(X'FF' AS TEXT) WHERE name = 'c-unreadable'");
  common::log::Capture capture;
  EXPECT_EQ(tick(), (Notes{"Vexo: a-int-due completed", "Vexo: d-fine completed"}));
  EXPECT_TRUE(capture.contains(common::log::Level::Warn, "skipping a scheduled job that cannot be read"));
  // After a run the numeric value has been replaced by the text form.
  EXPECT_EQ(column("a-int-due", "last_run"), "2024-06-05 10:20:00");
  EXPECT_EQ(column("b-int-recent", "run_count"), "0");
  EXPECT_EQ(column("c-unreadable", "run_count"), "0");
}

TEST_F(SchedulerTest, RoleWorkflowBindingsRunAsInlineWorkflows) {
  // The role has two bindings: "prospect" is complete, while "idle" has no activities, so it can
  // be found but not run.
  const char* config = R"({"workflows":{
      "prospect":{"trigger":{"type":"schedule","cron":"0 9 * * *"},"emit":"lead_found","inputs":{"region":"EU"},
                  "activities":[{"id":"find","intent":"Find leads"}]},
      "idle":{"trigger":{"type":"manual"}}}})";
  db_.exec("INSERT INTO roles (id, name, description, role_md, frontmatter) VALUES (?1, ?2, '', '', ?3)", "abc",
           "Sales Bot", config);
  // A lone brace is broken JSON, so a job of this role fails while the configuration is parsed,
  // before a binding is looked up.
  db_.exec("INSERT INTO roles (id, name, description, role_md, frontmatter) VALUES ('bad', 'Bad', '', '', '{')");
  // The command must have exactly three parts: the word "role", the role id and the binding name.
  // The jobs below each break one condition, the first two in the form of the command and the
  // others in what it refers to.
  job("r1-run", "@daily", "role_workflow", "role:abc:prospect");
  job("r2-two-parts", "@daily", "role_workflow", "role:abc");
  job("r3-prefix", "@daily", "role_workflow", "roles:a:b");
  job("r4-no-binding", "@daily", "role_workflow", "role:abc:nope");
  job("r5-empty", "@daily", "role_workflow", "role:abc:idle");
  job("r6-bad-config", "@daily", "role_workflow", "role:bad:x");
  const auto notes = tick();
  // The notes are read by index below, so a wrong count has to stop the test first.
  ASSERT_EQ(notes.size(), 6u);
  EXPECT_EQ(notes[0], "Vexo: r1-run completed");
  EXPECT_EQ(notes[1], "Vexo: r2-two-parts failed: invalid role_workflow command: role:abc");
  EXPECT_EQ(notes[2], "Vexo: r3-prefix failed: invalid role_workflow command: roles:a:b");
  EXPECT_EQ(notes[3], "Vexo: r4-no-binding failed: binding 'nope' not found in role");
  EXPECT_EQ(notes[4], "Vexo: r5-empty failed: binding has no activities");
  EXPECT_TRUE(notes[5].starts_with("Vexo: r6-bad-config failed: parse role config: manifest error: role.json: "))
      << notes[5];

  const auto started = workflows_->started();
  // Only r1-run may reach the workflow manager; the five failures must end before anything is
  // started.
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].trigger, "schedule");
  EXPECT_EQ(started[0].role_id, "abc");
  // The emitted event gets the slug of the role name in front: "Sales Bot" and lead_found become
  // sales-bot.lead_found.
  EXPECT_EQ(started[0].emit, "sales-bot.lead_found");
  EXPECT_EQ(started[0].inputs, nlohmann::json({{"region", "EU"}}));
  EXPECT_EQ(started[0].origin, tools::Origin::System);
  // An inline workflow travels as JSON text in the same field that holds a plain id such as "wf-1"
  // for an ordinary workflow job.
  EXPECT_EQ(nlohmann::json::parse(started[0].workflow_or_definition)["activities"][0]["intent"], "Find leads");
  EXPECT_EQ(db_.value("SELECT output FROM cron_history h JOIN cron_jobs j ON j.id = h.job_id WHERE j.name = "
                      "'r1-run'"),
            "inline workflow run started: run-1");
}

TEST_F(SchedulerTest, KindsAndTheirFailures) {
  // The command writes to both streams and exits with 2. The error stream becomes the failure text
  // in the note and in last_error, and the normal output is kept in the history although the job
  // failed.
  job("fail", "@daily", "bash", "echo out; echo broken >&2; exit 2");
  // Task types are matched with their case, so "Bash" is unknown while "bash" runs.
  job("Bash", "@daily", "Bash", "echo hi");
  job("flow", "@daily", "workflow", "wf-1");
  job("role-bad", "@daily", "role_workflow", "role:abc:b:c");
  // The command is well formed, but no role is stored in this test, so the lookup of the role
  // fails.
  job("role-missing", "@daily", "role_workflow", "role:abc:binding");
  // Jobs run in byte order of their names, which puts the capital "Bash" before "fail".
  EXPECT_EQ(tick(), (Notes{"Vexo: Bash failed: unknown task type: Bash", "Vexo: fail failed: broken\n",
                           "Vexo: flow completed", "Vexo: role-bad failed: invalid role_workflow command: role:abc:b:c",
                           "Vexo: role-missing failed: role not found: abc"}));
  EXPECT_EQ(column("fail", "last_error"), "broken\n");
  EXPECT_EQ(db_.value("SELECT output || '|' || error FROM cron_history h JOIN cron_jobs j ON j.id = h.job_id WHERE "
                      "j.name = 'fail'"),
            "out\n|broken\n");
  const auto started = workflows_->started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].workflow_or_definition, "wf-1");
  // A plain workflow job reports the trigger "cron" and null inputs, where a role binding reports
  // "schedule" and the inputs from its configuration.
  EXPECT_EQ(started[0].trigger, "cron");
  EXPECT_TRUE(started[0].inputs.is_null());
  EXPECT_EQ(started[0].origin, tools::Origin::System);
  EXPECT_EQ(db_.value("SELECT output FROM cron_history h JOIN cron_jobs j ON j.id = h.job_id WHERE j.name = 'flow'"),
            "workflow run started: run-1");
}

TEST_F(SchedulerTest, AgentJobsStreamTheirTextToTheUiAndStoreIt) {
  job("Daily Report", "@daily", "agent", "fallback prompt");
  // An empty message is still a message: the prompt is "" and the command is not used in its
  // place.
  job("Empty", "@daily", "agent", "unused", std::nullopt, std::string(""));
  // The thinking event must not show up in the stored output, which joins the text pieces only:
  // "Hello " and "there".
  agent_events_ = {ai::StreamEvent::text_delta("Hello "), ai::StreamEvent::thinking("..."),
                   ai::StreamEvent::text_delta("there"), ai::StreamEvent::done()};
  // Subscribing before the tick makes sure the first piece of text is not missed.
  auto receiver = hub_->subscribe();
  EXPECT_EQ(tick(), (Notes{"Vexo: Daily Report completed", "Vexo: Empty completed"}));
  ASSERT_EQ(requests_.size(), 2u);
  EXPECT_EQ(requests_[0].session_key, "cron-Daily Report");
  EXPECT_EQ(requests_[0].prompt, "fallback prompt");
  EXPECT_EQ(requests_[0].channel, "cron");
  EXPECT_EQ(requests_[1].prompt, "");
  const auto first = receiver.try_next();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->type, "chat_stream");
  EXPECT_EQ((*first)->data, nlohmann::json({{"session_id", "cron-Daily Report"}, {"content", "Hello "}}));
  EXPECT_EQ(db_.value("SELECT output FROM cron_history h JOIN cron_jobs j ON j.id = h.job_id WHERE j.name = "
                      "'Daily Report'"),
            "Hello there");

  // Text that arrived before the error does not save the job: it fails, with the error's message
  // as the reason.
  agent_events_ = {ai::StreamEvent::text_delta("partial"), ai::StreamEvent::error_event("overloaded")};
  // A day later midnight has passed once, so both @daily jobs are due again.
  clock_.advance(24h);
  EXPECT_EQ(tick(), (Notes{"Vexo: Daily Report failed: overloaded", "Vexo: Empty failed: overloaded"}));
}

TEST_F(SchedulerTest, OldFinishedPendingTasksAreCleanedUp) {
  // The real time is used because the cleanup does not follow clock_. Measured from the manual
  // clock in 2024, the "old" task would lie in the future and be kept.
  const auto now = std::time(nullptr);
  const auto task = [&](std::string_view id, std::string_view status, std::optional<std::int64_t> completed_at) {
    db_.exec(
        "INSERT INTO pending_tasks (id, task_type, session_key, prompt, created_at, status, completed_at) "
        "VALUES (?1, 'run', 's', 'p', 0, ?2, ?3)",
        id, status, completed_at);
  };
  // Eight days is past the limit and six days is within it, so the rows enclose the limit without
  // fixing it to the second.
  task("old", "completed", now - 8 * 86400);
  task("recent", "failed", now - 6 * 86400);
  // Without a completion time there is no age to measure, so the task stays even though it is
  // cancelled.
  task("open", "cancelled", std::nullopt);
  // No job is stored here: the cleanup is part of each tick and does not wait for a due job.
  tick();
  // The ids are sorted before they are joined, so the text does not depend on the order of the
  // rows.
  EXPECT_EQ(db_.value("SELECT group_concat(id) FROM (SELECT id FROM pending_tasks ORDER BY id)"), "open,recent");
}

TEST_F(SchedulerTest, TheLoopStartsAfterTenSecondsAndPurgesTheCache) {
  // The job has not run yet, so it is due at the first tick, whenever the loop makes it.
  job("t", "@hourly", "bash", "true");
  auto cache = std::make_shared<BrowserSnapshots>();
  cache->entries["old"] = {"x", clock_.steady_now() - 3600s};
  cache->entries["new"] = {"y", clock_.steady_now()};
  auto scheduler = std::make_shared<Scheduler>(services_, clock_, common::zone::find_zone("UTC"));
  SchedulerLoop loop(scheduler, clock_, cache);
  // The loop must already be asleep when the clock moves. Otherwise it would begin its ten seconds
  // after the advance and wake later than the test expects.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(9s);
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_EQ(column("t", "run_count"), "0");
  // Nine and one make the full ten seconds, the first moment at which a tick may happen.
  clock_.advance(1s);
  // The loop going back to sleep shows that its first round is over, so the run count and the
  // cache can be checked.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  EXPECT_EQ(column("t", "run_count"), "1");
  // The loop is still alive and shares the cache, so its mutex is held while the entries are read.
  std::lock_guard lock(cache->mutex);
  // At the purge "old" is 3610 seconds of age and "new" is 10, and only the first is removed.
  EXPECT_EQ(cache->entries.size(), 1u);
  EXPECT_TRUE(cache->entries.contains("new"));
}

}  // namespace
}  // namespace vexo::server::scheduler
