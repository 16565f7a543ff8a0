/*
 * Checks how the bindings of a role, stored as role_workflows rows, turn into running work. Two
 * tests cover the parsing of intervals and time windows without a database. The others insert
 * bindings, restart the role through a RoleWorkerManager and read the results from the fixture: a
 * heartbeat ends in a started workflow and a note, a schedule in a cron job, an event binding in
 * subscriptions. Time moves only when a test advances the manual clock, while waiting for the
 * worker uses real time.
 */
#include "agent/orchestration/role_worker.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "common/log.hpp"
#include "db/queries/cron_jobs.hpp"
#include "db/queries/roles.hpp"
#include "support/fake_workflow_manager.hpp"
#include "support/migrated_db.hpp"

namespace vexo::agent::orchestration {
namespace {

using namespace std::chrono_literals;
using role_worker::parse_interval;

// Builds the time as seconds since midnight, so at(9, 0) is 9 * 3600 = 32400.
TimeOfDay at(int h, int m, int s = 0) { return TimeOfDay{static_cast<std::uint32_t>(h * 3600 + m * 60 + s), 0}; }

TEST(RoleScheduleTest, Intervals) {
  // Zero stands for text that gives no usable interval. A bare number counts minutes, so "45" is
  // 45 * 60 = 2700, and parts add up, so "1h30m" is 3600 + 1800 = 5400. Unit letters are
  // case-sensitive. "1.5h" comes out as 18000, which is five hours: the part before the dot does
  // not count.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"30m", 1800},
      {"1h30m", 5400},
      {"1h 30m", 5400},
      {"45", 2700},
      {"90s", 90},
      {"2d", 0},
      {"30M", 0},
      {"1.5h", 18000},
      {"", 0},
      {"0m", 0},
      {"99999999999999999999m", 0},
      {"5124095576030432h", 0},  // fits 64 bits, but not once counted in seconds
  };
  for (const auto& [text, seconds] : cases) EXPECT_EQ(parse_interval(text), seconds) << text;
}

TEST(RoleScheduleTest, HeartbeatConfigAndWindows) {
  const auto daytime = role_worker::parse_heartbeat_config("2h|09:00-18:00");
  EXPECT_EQ(daytime.interval, 7200u);
  ASSERT_TRUE(daytime.window);
  EXPECT_EQ(daytime.window->first, at(9, 0));
  // A malformed window costs only the window: the interval before the bar is still used. The cases
  // cover a missing minute part, a missing end, one part too many, and an hour or minute out of
  // range.
  for (const auto* malformed :
       {"30m|9-18:00", "30m|09:00", "30m|24:00-01:00", "30m|09:00-18:00-19:00", "30m|09:60-10:00"}) {
    const auto schedule = role_worker::parse_heartbeat_config(malformed);
    EXPECT_EQ(schedule.interval, 1800u) << malformed;
    EXPECT_FALSE(schedule.window) << malformed;
  }
  struct Case {
    std::pair<TimeOfDay, TimeOfDay> window;
    TimeOfDay now;
    bool inside;
  };
  // Both ends belong to the window: 18:00:00 is inside and 18:00:01 is not. A window whose start
  // is later than its end runs over midnight, so 22:00 to 06:00 holds 23:30 and 03:00 but not
  // 12:00.
  const std::vector<Case> cases = {
      {{at(9, 0), at(18, 0)}, at(8, 59, 59), false}, {{at(9, 0), at(18, 0)}, at(9, 0), true},
      {{at(9, 0), at(18, 0)}, at(12, 0), true},      {{at(9, 0), at(18, 0)}, at(18, 0), true},
      {{at(9, 0), at(18, 0)}, at(18, 0, 1), false},  {{at(22, 0), at(6, 0)}, at(23, 30), true},
      {{at(22, 0), at(6, 0)}, at(3, 0), true},       {{at(22, 0), at(6, 0)}, at(12, 0), false},
  };
  for (const auto& c : cases) EXPECT_EQ(role_worker::in_window(c.window, c.now), c.inside) << c.now.seconds;
  // The role name is lower-cased and its space becomes a hyphen, while the event name after the
  // dot keeps its underscore.
  EXPECT_EQ(role_worker::emit_source("Sales Team", "lead_found"), "sales-team.lead_found");
}

class RoleWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    ASSERT_TRUE(db::queries::create_role(db_.pool(), "r1", std::nullopt, "Sales Team", "", "", "front", std::nullopt,
                                         std::nullopt));
  }
  // The inputs are the same for every binding made here; tests look for {"k":1} again in started
  // workflows and in subscriptions.
  void bind(const std::string& name, const std::string& type, const std::string& config, int active = 1) {
    db_.exec(
        "INSERT INTO role_workflows (role_id, binding_name, trigger_type, trigger_config, inputs, is_active) "
        "VALUES ('r1', ?1, ?2, ?3, '{\"k\":1}', ?4)",
        name, type, config, active);
  }
  RoleWorkerServices services() {
    // The callbacks capture the fixture, so a manager must not outlive it. Each test keeps its
    // manager as a local variable, which is destroyed before the fixture is.
    return RoleWorkerServices{.db = db_.pool(),
                              .workflows = workflows_,
                              .subscriptions = subscriptions_,
                              .read_config = [this](std::string_view) { return config_; },
                              .notify =
                                  [this](std::string_view title, std::string_view body) {
                                    std::lock_guard lock(mutex_);
                                    notes_.push_back(std::string(title) + "|" + std::string(body));
                                  },
                              .clock = &clock_,
                              .local_time = [this] { return now_.load(); }};
  }
  // Moves the clock to the next heartbeat and waits until that beat has been handled.
  void beat(std::size_t expected_notes) {
    // front() needs a sleeper to exist, so this wait comes first. Advancing by the distance still
    // left then lands exactly on the deadline, whatever the interval is.
    ASSERT_TRUE(wait([&] { return !clock_.sleeper_deadlines().empty(); }));
    clock_.advance(clock_.sleeper_deadlines().front() - clock_.steady_now());
    // expected_notes is the total since the test began, not the number for this beat, so the
    // second call passes 2.
    ASSERT_TRUE(wait([&] { return notes().size() >= expected_notes; }));
  }
  // Polls against the real steady clock, since the manual one stands still meanwhile. A timeout
  // returns false, which the caller turns into a test failure.
  bool wait(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  std::vector<std::string> notes() {
    std::lock_guard lock(mutex_);
    return notes_;
  }

  test::MigratedDb db_;
  common::ManualClock clock_;
  // Atomic because the local_time callback may read it while the test changes it. It starts at
  // noon, inside the 09:00-18:00 window used below.
  std::atomic<TimeOfDay> now_{TimeOfDay{12 * 3600, 0}};
  std::shared_ptr<test::FakeWorkflowManager> workflows_ = std::make_shared<test::FakeWorkflowManager>();
  std::shared_ptr<workflow::EventSubscriptions> subscriptions_ = std::make_shared<workflow::EventSubscriptions>();
  // The bindings as the role's configuration gives them. "leads" has no event name to emit, and a
  // test can replace the whole value with an error.
  std::expected<std::map<std::string, RoleBinding>, std::string> config_ = std::map<std::string, RoleBinding>{
      {"daily-report", RoleBinding{true, std::string("report_ready"), R"({"name":"daily"})"}},
      {"leads", RoleBinding{true, std::nullopt, R"({"name":"leads"})"}},
  };
  std::mutex mutex_;
  std::vector<std::string> notes_;
};

TEST_F(RoleWorkerTest, HeartbeatBeatsOneIntervalAfterStartAndAnnouncesEachStart) {
  bind("daily-report", "heartbeat", "1h|09:00-18:00");
  RoleWorkerManager manager(services());
  manager.restart_role("r1", "Sales Team");
  ASSERT_TRUE(wait([&] { return !clock_.sleeper_deadlines().empty(); }));
  EXPECT_EQ(clock_.sleeper_deadlines().front() - clock_.steady_now(), 1h);

  beat(1);
  auto started = workflows_->started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].workflow_or_definition, R"({"name":"daily"})");
  EXPECT_EQ(started[0].trigger, "heartbeat");
  EXPECT_EQ(started[0].role_id, "r1");
  EXPECT_EQ(started[0].emit, "sales-team.report_ready");
  EXPECT_EQ(started[0].inputs, nlohmann::json({{"k", 1}}));
  EXPECT_EQ(started[0].origin, tools::Origin::System);
  EXPECT_EQ(notes(), std::vector<std::string>{"Vexo|Heartbeat: daily-report"});

  // A start that fails is still recorded by the fake, hence two starts at the end. Its note
  // reports the failure and takes the place of the usual heartbeat note.
  workflows_->fail_with("X");
  beat(2);
  EXPECT_EQ(notes().back(), "Vexo|daily-report failed: X");

  // Outside the window a beat does nothing at all.
  now_ = at(18, 0, 1);
  // A beat outside the window leaves no new note to wait for, so the test waits for a sleeping
  // worker instead before it compares the counts.
  ASSERT_TRUE(wait([&] { return !clock_.sleeper_deadlines().empty(); }));
  clock_.advance(clock_.sleeper_deadlines().front() - clock_.steady_now());
  ASSERT_TRUE(wait([&] { return !clock_.sleeper_deadlines().empty(); }));
  manager.stop_role("r1");
  EXPECT_EQ(workflows_->started().size(), 2u);
  EXPECT_EQ(notes().size(), 2u);
}

TEST_F(RoleWorkerTest, BindingsBecomeJobsAndSubscriptionsAndTwoRestartsLeaveOneWorker) {
  bind("nightly", "schedule", "0 2 * * *");
  // The list is split at commas, blanks around a name are trimmed and empty entries dropped, but a
  // repeated name is kept. This gives crm.lead, mail.* and crm.lead again.
  bind("leads", "event", " crm.lead , mail.* ,, crm.lead");
  bind("paused", "event", "x.y", 0);
  // Trigger types are case-sensitive, so the capital letter makes this an unknown type and it is
  // skipped with a warning.
  bind("odd", "Heartbeat", "1h");
  bind("bad-beat", "heartbeat", "0m");
  bind("manual", "manual", "");
  // A subscription made when the role was created gives way to the worker's own.
  subscriptions_->subscribe_binding(workflow::EventSubscription{
      .source = "crm.lead", .role = "r1", .binding = "leads", .definition = std::nullopt, .emit = std::nullopt});
  common::log::Capture capture;
  RoleWorkerManager manager(services());
  manager.restart_role("r1", "Sales Team");
  // The second restart has to clear what the first one set up; otherwise six subscriptions would
  // be left where three are expected.
  manager.restart_role("r1", "Sales Team");
  EXPECT_EQ(manager.size(), 1u);

  std::vector<std::string> sources;
  for (const auto& s : subscriptions_->all()) {
    sources.push_back(s.source);
    // The subscription made by hand above has no definition, so this check also shows that it is
    // gone.
    EXPECT_EQ(s.definition, R"({"name":"leads"})");
    EXPECT_EQ(s.inputs, nlohmann::json({{"k", 1}}));
  }
  EXPECT_EQ(sources, (std::vector<std::string>{"crm.lead", "mail.*", "crm.lead"}));
  const auto jobs = db::queries::list_cron_jobs(db_.pool(), 100, 0);
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 1u);
  EXPECT_EQ(jobs->front().name, "role-r1-nightly");
  EXPECT_TRUE(capture.contains(common::log::Level::Warn, "unknown trigger type"));
  EXPECT_TRUE(capture.contains(common::log::Level::Warn, "invalid heartbeat config, skipping"));

  // Stopping the role takes back its subscriptions and its cron job as well as the worker itself.
  manager.stop_role("r1");
  EXPECT_EQ(manager.size(), 0u);
  EXPECT_TRUE(subscriptions_->all().empty());
  EXPECT_TRUE(db::queries::list_cron_jobs(db_.pool(), 100, 0)->empty());
}

// The dispatcher adds an event's data to object inputs only, so a binding without inputs subscribes with {}.
TEST_F(RoleWorkerTest, AnEventBindingWithoutInputsSubscribesWithAnEmptyObject) {
  // Written out in SQL because bind() always fills in the inputs, and this case needs NULL.
  db_.exec(
      "INSERT INTO role_workflows (role_id, binding_name, trigger_type, trigger_config, inputs, is_active) "
      "VALUES ('r1', 'leads', 'event', 'crm.lead', NULL, 1)");
  RoleWorkerManager manager(services());
  manager.restart_role("r1", "Sales Team");
  ASSERT_EQ(subscriptions_->all().size(), 1u);
  EXPECT_EQ(subscriptions_->all()[0].inputs, nlohmann::json::object());
  manager.stop_role("r1");
}

TEST_F(RoleWorkerTest, WithoutAConfigurationOnlyHeartbeatsAreSkipped) {
  // With no configuration there is no definition for any binding. An event binding still
  // subscribes, only without one, while a heartbeat has nothing to start and is skipped, so no
  // worker sleeps on the clock.
  config_ = std::unexpected(std::string("bad front matter"));
  bind("daily-report", "heartbeat", "1h");
  bind("leads", "event", "crm.lead");
  common::log::Capture capture;
  RoleWorkerManager manager(services());
  manager.restart_role("r1", "Sales Team");
  EXPECT_TRUE(capture.contains(common::log::Level::Warn, "failed to parse role config frontmatter"));
  EXPECT_TRUE(capture.contains(common::log::Level::Warn, "no inline activities found, skipping heartbeat"));
  ASSERT_EQ(subscriptions_->all().size(), 1u);
  EXPECT_FALSE(subscriptions_->all()[0].definition);
  EXPECT_TRUE(clock_.sleeper_deadlines().empty());
}

}  // namespace
}  // namespace vexo::agent::orchestration
