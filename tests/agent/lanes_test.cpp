/*
 * Checks the manager that runs tasks in named lanes, where "desktop" takes one task at a time and
 * the others have no limit. Tasks carry a one-shot sender for their result, and the tests wait on
 * its receiver. Work steps note their progress in a journal channel and often block on a gate
 * channel, so a test can hold them in place, read the lane's counters and then close the gate.
 * Captured log records and a hand-set clock serve to check warnings, and the last tests cover
 * shutdown and destruction.
 */
#include "agent/lanes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/channel.hpp"
#include "common/clock.hpp"
#include "common/log.hpp"

namespace vexo::agent {

// Readable failure output for stats rows.
void PrintTo(const LaneStats& row, std::ostream* out) {
  *out << "{" << row.name << ", active " << row.active << ", queued " << row.queued << ", max " << row.max_concurrent
       << "}";
}

namespace {

using common::log::Capture;
using common::log::Level;
using common::log::Record;
using LanesMs = std::chrono::milliseconds;
using LanesUs = std::chrono::microseconds;

constexpr auto kLanesTestPatience = std::chrono::seconds(10);  // only a broken build waits this long

// What a work step reports to the test, in the order it happens.
using LanesJournal = common::Channel<std::string>;
// Closed by the test to let blocked work finish.
using LanesGate = common::Channel<int>;

// Keeps the receiver apart from the task, because the task is moved into the manager while the
// test still has to wait for its result.
struct LanesQueued {
  LaneTask task;
  common::OneShot<LaneResult>::Receiver done;
};

// Builds a task stamped with the current time of the given clock. A test that measures queue waits
// must pass the manager's own clock, or the two instants cannot be compared. The default of 0 for
// warn_after_ms turns the wait warning off.
LanesQueued lanes_task(std::string id, std::move_only_function<LaneResult(std::stop_token)> work,
                       common::Clock& clock = common::SystemClock::instance(), std::uint64_t warn_after_ms = 0) {
  auto [sender, receiver] = common::OneShot<LaneResult>::make();
  LaneTask task;
  task.id = std::move(id);
  task.description = "test";
  task.enqueued_at = clock.steady_now();
  task.work = std::move(work);
  task.warn_after_ms = warn_after_ms;
  // The sender lives inside the task, so a task that is dropped unstarted closes its receiver too.
  task.completion.emplace(std::move(sender));
  return LanesQueued{std::move(task), std::move(receiver)};
}

// Work that notes its start, waits for the gate and notes its end.
std::function<LaneResult(std::stop_token)> lanes_gated(std::shared_ptr<LanesJournal> journal,
                                                       std::shared_ptr<LanesGate> gate, std::string name,
                                                       LaneResult outcome = {}) {
  // Captures by copy, so the work shares ownership of both channels and may outlive the test's own
  // pointers. Nothing is ever sent on the gate: closing it wakes everyone who waits, and a receive
  // on a closed gate returns at once. A stop request ends the wait as well.
  return [=](std::stop_token stop) -> LaneResult {
    (void)journal->send("start:" + name);
    (void)gate->receive(stop);
    (void)journal->send("end:" + name);
    return outcome;
  };
}

// A timeout becomes "<nothing>", so a missing step shows up as a failed comparison and not as a
// hang.
std::string lanes_next(LanesJournal& journal) { return journal.receive({}, kLanesTestPatience).value_or("<nothing>"); }

// Turns a missing completion into an error result that names the cause, so callers check a single
// type.
LaneResult lanes_wait(common::OneShot<LaneResult>::Receiver& done) {
  auto result = done.receive({}, kLanesTestPatience);
  if (!result) return std::unexpected("<no completion: " + std::string(common::to_string(result.error())) + ">");
  return *result;
}

// Returns the first field with this key. An absent field gives nullopt, which is unequal to any
// string, even an empty one.
std::optional<std::string> lanes_field(const Record& record, std::string_view key) {
  for (const auto& field : record.fields) {
    if (field.key == key) return field.value;
  }
  return std::nullopt;
}

// Matches the message exactly and only takes records of the lanes' own log target, so other
// logging during a test does not disturb the counts.
std::vector<Record> lanes_records(const Capture& capture, Level level, std::string_view message) {
  std::vector<Record> found;
  for (const Record& record : capture.records()) {
    if (record.level == level && record.message == message && record.target == "vexo_agent::lanes") {
      found.push_back(record);
    }
  }
  return found;
}

std::optional<LaneStats> lanes_row(const LaneManager& manager, std::string_view name) {
  for (const LaneStats& row : manager.stats()) {
    if (row.name == name) return row;
  }
  return std::nullopt;
}

// Rows are name, active, queued and limit, sorted by name. A limit of 0 stands for no limit.
TEST(LaneManager, FreshManagerListsEightIdleLanesByName) {
  LaneManager manager;
  const std::vector<LaneStats> expected = {
      {"comm", 0, 0, 0},      {"desktop", 0, 0, 1}, {"dev", 0, 0, 0},    {"events", 0, 0, 0},
      {"heartbeat", 0, 0, 0}, {"main", 0, 0, 0},    {"nested", 0, 0, 0}, {"subagent", 0, 0, 0},
  };
  EXPECT_EQ(manager.stats(), expected);
}

// The table keeps an order of its own, with "main" first, unlike the stats, which are sorted by
// name.
TEST(LaneManager, TableDescribesEachLaneForTheSettingsListing) {
  std::vector<std::string> described;
  for (const LaneInfo& info : lane_table()) {
    described.push_back(std::string(info.name) + "|" + std::to_string(info.max_concurrent) + "|" +
                        std::string(info.description));
  }
  const std::vector<std::string> expected = {
      "main|0|User chat (web, CLI, voice)",
      "events|0|Cron jobs and scheduled tasks",
      "subagent|0|Sub-agent tasks",
      "nested|0|Tool recursion",
      "heartbeat|0|Proactive heartbeat ticks",
      "comm|0|Inter-agent messages",
      "dev|0|Developer assistant (serialized)",
      "desktop|1|Desktop automation (one mouse/keyboard)",
  };
  EXPECT_EQ(described, expected);
}

// The desktop lane runs one task at a time, whatever way the first one ends.
TEST(LaneManager, DesktopStartsTheNextTaskOnlyAfterTheFirstHasEnded) {
  struct Case {
    const char* name;
    LaneResult outcome;
    bool throws;
    const char* logged_error;  // nullptr: the first task succeeds
  };
  const Case cases[] = {
      {"succeeds", {}, false, nullptr},
      {"fails", std::unexpected(std::string("window not found")), false, "window not found"},
      {"throws", {}, true, "lane task ended abnormally: mouse stuck"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Capture capture;
    LaneManager manager;
    auto journal = std::make_shared<LanesJournal>(LanesJournal::kUnbounded);
    auto gate = std::make_shared<LanesGate>(0);
    auto first_work = lanes_gated(journal, gate, "first", c.outcome);
    // The lambda copies the old first_work before the assignment replaces it. It therefore runs
    // the gated work and then throws, and does not call itself.
    if (c.throws) {
      first_work = [first_work](std::stop_token stop) -> LaneResult {
        (void)first_work(stop);
        throw std::runtime_error("mouse stuck");
      };
    }
    // Closed up front, so the second task runs straight through once it gets the slot.
    auto open_gate = std::make_shared<LanesGate>(0);
    open_gate->close();
    LanesQueued first = lanes_task("desktop-1", first_work);
    LanesQueued second = lanes_task("desktop-2", lanes_gated(journal, open_gate, "second"));

    manager.enqueue("desktop", std::move(first.task));
    // Makes sure the first task holds the only slot before the second is queued; the counters
    // checked below depend on it.
    ASSERT_EQ(lanes_next(*journal), "start:first");
    manager.enqueue("desktop", std::move(second.task));
    EXPECT_EQ(lanes_row(manager, "desktop"), (LaneStats{"desktop", 1, 1, 1}));

    gate->close();
    // The journal must show the first task's end before the second one's start. With an overlap,
    // "start:second" could come first.
    EXPECT_EQ(lanes_next(*journal), "end:first");
    EXPECT_EQ(lanes_next(*journal), "start:second");
    EXPECT_EQ(lanes_next(*journal), "end:second");
    const LaneResult first_result = lanes_wait(first.done);
    EXPECT_TRUE(lanes_wait(second.done).has_value());
    // Read right after both completions, so a lane has to give back its slot before it reports a
    // task's result.
    EXPECT_EQ(lanes_row(manager, "desktop"), (LaneStats{"desktop", 0, 0, 1}));

    const auto failed = lanes_records(capture, Level::Warn, "lane task failed");
    if (c.logged_error == nullptr) {
      EXPECT_TRUE(first_result.has_value());
      EXPECT_TRUE(failed.empty());
    } else {
      // Must stop the test here, since calling error() on a result that holds a value is
      // undefined.
      ASSERT_FALSE(first_result.has_value());
      // The result and the log record carry the same text. For an exception that is its what()
      // behind a fixed prefix.
      EXPECT_EQ(first_result.error(), c.logged_error);
      ASSERT_EQ(failed.size(), 1u);
      EXPECT_EQ(lanes_field(failed[0], "lane"), "desktop");
      EXPECT_EQ(lanes_field(failed[0], "task_id"), "desktop-1");
      EXPECT_EQ(lanes_field(failed[0], "error"), c.logged_error);
    }
  }
}

TEST(LaneManager, TaskWithoutWorkFailsAndFreesItsSlot) {
  LaneManager manager;
  // A null pointer makes an empty callable. Calling that is undefined, so the manager has to
  // notice it and report an error instead.
  LanesQueued empty = lanes_task("empty", nullptr);
  // Work may own move-only state.
  auto owned = std::make_unique<std::string>("kept");
  // The captured unique_ptr makes this lambda impossible to copy, so it only compiles while the
  // task's work is a move-only callable.
  LanesQueued next = lanes_task("next", [owned = std::move(owned)](std::stop_token) -> LaneResult {
    if (*owned != "kept") return std::unexpected(std::string("lost state"));
    return {};
  });
  // Both go to the lane with a single slot, so the second can only run if the failed one gave its
  // slot back.
  manager.enqueue("desktop", std::move(empty.task));
  manager.enqueue("desktop", std::move(next.task));
  EXPECT_EQ(lanes_wait(empty.done), LaneResult(std::unexpected(std::string("lane task has no work"))));
  EXPECT_TRUE(lanes_wait(next.done).has_value());
}

// Every lane but "desktop" starts all of its queued tasks at once.
TEST(LaneManager, UncappedLanesRunTenQueuedTasksTogether) {
  for (const LaneInfo& info : lane_table()) {
    // Skips the capped lane, where the ten starts awaited below would never come while the gate is
    // shut.
    if (info.max_concurrent != 0) continue;
    SCOPED_TRACE(info.name);
    LaneManager manager;
    auto journal = std::make_shared<LanesJournal>(LanesJournal::kUnbounded);
    auto gate = std::make_shared<LanesGate>(0);
    std::vector<common::OneShot<LaneResult>::Receiver> done;
    for (int i = 0; i < 10; ++i) {
      LanesQueued queued = lanes_task("t" + std::to_string(i), lanes_gated(journal, gate, std::to_string(i)));
      // The receiver is taken out first, as it has to outlast the loop's local variable.
      done.push_back(std::move(queued.done));
      manager.enqueue(info.name, std::move(queued.task));
    }
    // Ten starts while the gate is still shut prove that all ten run together. With a limit of
    // four, the fifth read would time out. The order among them is left open, so only the prefix
    // is compared.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(lanes_next(*journal).substr(0, 6), "start:");
    EXPECT_EQ(lanes_row(manager, info.name), (LaneStats{std::string(info.name), 10, 0, 0}));
    // One close releases all ten waiting tasks.
    gate->close();
    for (auto& receiver : done) EXPECT_TRUE(lanes_wait(receiver).has_value());
    EXPECT_EQ(lanes_row(manager, info.name), (LaneStats{std::string(info.name), 0, 0, 0}));
  }
}

TEST(LaneManager, TasksOfOneLaneStartInQueueOrder) {
  LaneManager manager;
  auto journal = std::make_shared<LanesJournal>(LanesJournal::kUnbounded);
  auto gate = std::make_shared<LanesGate>(0);
  // With the gate already closed no task blocks, so the order seen comes from the lane alone.
  gate->close();
  std::vector<common::OneShot<LaneResult>::Receiver> done;
  for (int i = 0; i < 5; ++i) {
    LanesQueued queued = lanes_task("d" + std::to_string(i), lanes_gated(journal, gate, std::to_string(i)));
    done.push_back(std::move(queued.done));
    manager.enqueue("desktop", std::move(queued.task));
  }
  std::vector<std::string> order;
  // Five tasks with a start and an end each make ten entries. Their strict alternation also shows
  // that no two tasks overlap.
  for (int i = 0; i < 10; ++i) order.push_back(lanes_next(*journal));
  const std::vector<std::string> expected = {"start:0", "end:0",   "start:1", "end:1",   "start:2",
                                             "end:2",   "start:3", "end:3",   "start:4", "end:4"};
  EXPECT_EQ(order, expected);
  for (auto& receiver : done) EXPECT_TRUE(lanes_wait(receiver).has_value());
}

TEST(LaneManager, NameOutsideTheTableRunsOnMainWithOneWarning) {
  // Lane names are matched exactly: a different case, a space or an empty name is enough to miss
  // the table.
  const char* names[] = {"Main", "MAIN", "", " main", "main ", "desktop2", "unknown"};
  for (const char* name : names) {
    SCOPED_TRACE(std::string("lane '") + name + "'");
    Capture capture;
    LaneManager manager;
    LanesQueued queued = lanes_task("stray", [](std::stop_token) -> LaneResult { return {}; });
    manager.enqueue(name, std::move(queued.task));
    // The log is read only after the completion, so the records of this task have to be written
    // before its result is reported.
    ASSERT_TRUE(lanes_wait(queued.done).has_value());

    const auto warned = lanes_records(capture, Level::Warn, "unknown lane for async enqueue, falling back to main");
    ASSERT_EQ(warned.size(), 1u);
    // The warning shows the name as the caller gave it, while the later records show the lane that
    // really ran the task.
    EXPECT_EQ(lanes_field(warned[0], "lane"), name);
    const auto spawned = lanes_records(capture, Level::Info, "spawning lane task");
    ASSERT_EQ(spawned.size(), 1u);
    EXPECT_EQ(lanes_field(spawned[0], "lane"), "main");
    EXPECT_EQ(lanes_field(spawned[0], "task_id"), "stray");
    const auto completed = lanes_records(capture, Level::Debug, "lane task completed");
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(lanes_field(completed[0], "lane"), "main");
  }
}

TEST(LaneManager, KnownLaneNamesGiveNoWarning) {
  Capture capture;
  LaneManager manager;
  std::vector<common::OneShot<LaneResult>::Receiver> done;
  for (const LaneInfo& info : lane_table()) {
    // The lane's name doubles as the task id, so each spawn record can be checked by itself, in
    // whatever order the lanes start.
    LanesQueued queued = lanes_task(std::string(info.name), [](std::stop_token) -> LaneResult { return {}; });
    done.push_back(std::move(queued.done));
    manager.enqueue(info.name, std::move(queued.task));
  }
  for (auto& receiver : done) ASSERT_TRUE(lanes_wait(receiver).has_value());
  EXPECT_TRUE(lanes_records(capture, Level::Warn, "unknown lane for async enqueue, falling back to main").empty());
  for (const Record& record : lanes_records(capture, Level::Info, "spawning lane task")) {
    EXPECT_EQ(lanes_field(record, "lane"), lanes_field(record, "task_id"));
  }
}

TEST(LaneManager, LongQueueWaitIsReportedWhenTheTaskStarts) {
  struct Case {
    std::uint64_t warn_after_ms;
    std::chrono::microseconds waited;
    std::optional<std::string> reported_wait;  // wait_ms of the warning, none when no warning is due
  };
  // The wait is cut to whole milliseconds and must then exceed the limit: 2000.999 ms becomes
  // 2000, which is not above 2000, while 2001 ms is reported.
  const Case cases[] = {
      {2000, LanesMs(2000), std::nullopt},
      {2000, LanesMs(2000) + LanesUs(999), std::nullopt},  // sub-millisecond parts are cut off
      {2000, LanesMs(2001), "2001"},
      {2000, LanesMs(65250), "65250"},
      {0, LanesMs(3'600'000), std::nullopt},  // 0 switches the warning off
      {2000, LanesMs(-5000), std::nullopt},   // an instant after now counts as no wait
      {1, LanesMs(2), "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.warn_after_ms) + " after " + std::to_string(c.waited.count()) + "us");
    Capture capture;
    // With a hand-set clock the measured wait is exactly the one in the table, however slow the
    // machine is.
    common::ManualClock clock;
    LaneManager manager(clock);
    LanesQueued queued = lanes_task(
        "waiter", [](std::stop_token) -> LaneResult { return {}; }, clock, c.warn_after_ms);
    // Replaces the stamp set by lanes_task. A wait of -5000 ms puts the instant five seconds after
    // now.
    queued.task.enqueued_at = clock.steady_now() - c.waited;
    manager.enqueue("heartbeat", std::move(queued.task));
    ASSERT_TRUE(lanes_wait(queued.done).has_value());

    // The limit is part of the message text, so the expected message is built anew for each case.
    const std::string message = "task waited longer than " + std::to_string(c.warn_after_ms) + "ms in queue";
    const auto warned = lanes_records(capture, Level::Warn, message);
    if (!c.reported_wait) {
      EXPECT_TRUE(warned.empty());
      continue;
    }
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(lanes_field(warned[0], "lane"), "heartbeat");
    EXPECT_EQ(lanes_field(warned[0], "task_id"), "waiter");
    EXPECT_EQ(lanes_field(warned[0], "wait_ms"), c.reported_wait);
  }
}

TEST(LaneManager, AfterShutdownQueuedTasksNeverStart) {
  // Declared outside the block, so that it outlives the manager and can see what becomes of the
  // task.
  std::optional<common::OneShot<LaneResult>::Receiver> done;
  {
    LaneManager manager;
    manager.shutdown();
    LanesQueued queued = lanes_task("late", [](std::stop_token) -> LaneResult { return {}; });
    done.emplace(std::move(queued.done));
    manager.enqueue("main", std::move(queued.task));
    // After shutdown the lane still accepts the task into its queue, but leaves it there: none
    // active, one queued.
    EXPECT_EQ(lanes_row(manager, "main"), (LaneStats{"main", 0, 1, 0}));
  }
  // The task was dropped with the manager, unstarted: its notifier closes without a result.
  auto result = done->receive({}, kLanesTestPatience);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), common::RecvError::Closed);
}

TEST(LaneManager, ShutdownLeavesRunningTasksAlone) {
  LaneManager manager;
  auto journal = std::make_shared<LanesJournal>(LanesJournal::kUnbounded);
  auto gate = std::make_shared<LanesGate>(0);
  LanesQueued queued = lanes_task("running", lanes_gated(journal, gate, "running"));
  manager.enqueue("dev", std::move(queued.task));
  // The work must have started before the shutdown. A task still waiting in the queue would never
  // run.
  ASSERT_EQ(lanes_next(*journal), "start:running");
  manager.shutdown();
  // Still counted as active: shutdown neither stops the task nor forgets it.
  EXPECT_EQ(lanes_row(manager, "dev"), (LaneStats{"dev", 1, 0, 0}));
  gate->close();
  EXPECT_TRUE(lanes_wait(queued.done).has_value());
  EXPECT_EQ(lanes_row(manager, "dev"), (LaneStats{"dev", 0, 0, 0}));
}

TEST(LaneManager, DestroyingTheManagerAsksRunningWorkToStopAndWaitsForIt) {
  auto journal = std::make_shared<LanesJournal>(LanesJournal::kUnbounded);
  LanesQueued queued = lanes_task("blocked", [journal](std::stop_token stop) -> LaneResult {
    (void)journal->send("start");
    // Nobody else knows this gate, so only a stop request can end the wait.
    LanesGate never(0);
    if (never.receive(stop).error() == common::RecvError::Stopped) return std::unexpected(std::string("stopped"));
    return {};
  });
  {
    LaneManager manager;
    manager.enqueue("subagent", std::move(queued.task));
    // Waits until the work is running. Otherwise the manager could be destroyed with the task
    // still queued, and the receiver would close without a result.
    ASSERT_EQ(lanes_next(*journal), "start");
  }
  // The destructor returned only after the work had ended and reported.
  auto result = queued.done.try_receive();
  // try_receive does not wait, so the result must already be there when the destructor returns.
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error(), "stopped");
}

}  // namespace
}  // namespace vexo::agent
