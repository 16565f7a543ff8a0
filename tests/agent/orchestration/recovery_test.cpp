/*
 * Seeds rows straight into the pending_tasks table, runs the orchestrator's recovery over them and
 * checks how each one ends up. A case holds the row, its stored session and the outcome expected:
 * status, error text, and whether its prompt goes to the provider again. All rows are written
 * first and recovery is called once; after that each row is polled, since a re-run may finish
 * after the call has returned. A second test removes the table and looks for the warning in the
 * captured log.
 */
#include <gtest/gtest.h>

#include "agent/orchestration/orchestrator.hpp"
#include "agent/runner_harness.hpp"
#include "common/log.hpp"
#include "common/random.hpp"
#include "db/queries/chats.hpp"
#include "db/queries/pending_tasks.hpp"

namespace vexo::agent::orchestration {
namespace {

using namespace std::chrono_literals;
using test_support::ScriptedProvider;

struct StoredMessage {
  std::string role{};
  std::string content{};
  std::optional<std::string> tool_calls{};
};

// The defaults describe a row that is one hour old, on its first attempt and still running, so a
// case names only what differs from that.
struct RecoveryCase {
  std::string name{};
  std::int64_t age = 3600;
  std::int64_t attempts = 1;
  std::optional<std::string> lane{};
  std::vector<StoredMessage> session{};
  std::string task_type = "subagent";
  std::string status = "running";
  // Expected afterwards.
  std::string final_status{};
  std::optional<std::string> last_error{};
  bool rerun = false;
};

class RecoveryTest : public test_support::RunnerTest {
 protected:
  void put(const RecoveryCase& c) {
    // max_attempts is fixed at 3, so a case with attempts = 3 has none left. created_at is counted
    // back from the test clock, which the orchestrator also gets, so an age of 7200 or 7201 is
    // exact to the second.
    db_.exec(
        "INSERT INTO pending_tasks (id, task_type, status, session_key, prompt, lane, attempts, max_attempts, "
        "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 3, ?8)",
        c.name, c.task_type, c.status, "key-" + c.name, "prompt-" + c.name, c.lane, c.attempts,
        clock_.now_unix_seconds() - c.age);
    for (const auto& m : c.session) {
      ASSERT_TRUE(db::queries::append_session_message(db_.pool(), common::random::uuid_v4(), "key-" + c.name, m.role,
                                                      m.content, m.tool_calls, std::nullopt, std::nullopt,
                                                      std::nullopt));
    }
  }
};

TEST_F(RecoveryTest, SettlesOrRerunsEachUnfinishedRow) {
  // A last assistant message that carries this list marks a session as cut off during tool use.
  // The "answered" session ends in an assistant text without one and is completed with no new
  // request.
  const std::string tool_call = R"([{"id":"c1","name":"os","input":{}}])";
  const std::vector<RecoveryCase> cases = {
      {.name = "fresh", .final_status = "completed", .rerun = true},
      {.name = "exactly-two-hours", .age = 7200, .final_status = "completed", .rerun = true},
      {.name = "stale", .age = 7201, .final_status = "failed", .last_error = "Stale: older than 2 hours"},
      {.name = "exhausted", .attempts = 3, .final_status = "failed", .last_error = "Max retry attempts exceeded"},
      {.name = "answered", .session = {{"user", "go", {}}, {"assistant", "all done", {}}}, .final_status = "completed"},
      {.name = "cut-off-in-tools",
       .session = {{"user", "go", {}}, {"assistant", "working", tool_call}, {"assistant", "still working", tool_call}},
       .final_status = "completed",
       .rerun = true},
      {.name = "pending-on-own-lane",
       .lane = "nested",
       .status = "pending",
       .final_status = "completed",
       .rerun = true},
      {.name = "other-type", .task_type = "workflow", .final_status = "running"},
      {.name = "already-done", .status = "completed", .final_status = "completed"},
  };
  for (const auto& c : cases) put(c);
  auto provider = std::make_shared<ScriptedProvider>();
  // Only four cases expect a re-run. The spare replies mean that a row re-run by mistake would get
  // an answer too, and then show up in the check on requests.
  for (int i = 0; i < 10; ++i) provider->add(test_support::reply_text("recovered answer"));
  auto runner = std::make_shared<Runner>(make_runner({provider}));
  auto lanes = std::make_shared<LaneManager>(clock_);
  Orchestrator orchestrator({runner, db_.pool(), lanes, &clock_});

  // The capture has to exist before recovery starts, because the lane names are read from its
  // records at the end.
  common::log::Capture capture;
  orchestrator.recover_pending_tasks();

  // One deadline is shared by all cases, so a run that hangs costs 30 seconds in total and not 30
  // for each row.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<db::queries::PendingTask> row;
    while (std::chrono::steady_clock::now() < deadline) {
      row = **db::queries::get_pending_task(db_.pool(), c.name);
      if (row->status == c.final_status) break;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(row->status, c.final_status);
    EXPECT_EQ(row->last_error, c.last_error);
    EXPECT_EQ(row->attempts, c.attempts);  // a re-run counts no attempt
    // Each prompt contains its case name, so finding it as the last message of a request ties that
    // request to one row.
    bool asked = false;
    for (const auto& request : provider->requests())
      asked = asked || (!request.messages.empty() && request.messages.back().content == "prompt-" + c.name);
    EXPECT_EQ(asked, c.rerun);
    if (c.rerun) {
      auto messages = db::queries::recent_chat_messages(db_.pool(), "key-" + c.name, 1);
      ASSERT_TRUE(messages && !messages->empty());
      EXPECT_EQ(messages->back().content, "recovered answer");
    }
  }
  // Re-runs go to the row's lane, "subagent" when it names none.
  std::vector<std::string> lanes_used;
  for (const auto& record : capture.records()) {
    if (record.message != "spawning lane task") continue;
    for (const auto& field : record.fields)
      if (field.key == "lane") lanes_used.push_back(field.value);
  }
  // Sorted so that the order in which the lanes were started does not matter. The three "subagent"
  // entries are fresh, exactly-two-hours and cut-off-in-tools; "nested" is pending-on-own-lane.
  std::ranges::sort(lanes_used);
  EXPECT_EQ(lanes_used, (std::vector<std::string>{"nested", "subagent", "subagent", "subagent"}));
}

TEST_F(RecoveryTest, AnUnreadableTableIsOneWarning) {
  db_.exec("DROP TABLE pending_tasks");
  auto runner = std::make_shared<Runner>(make_runner({}));
  Orchestrator orchestrator({runner, db_.pool(), nullptr, &clock_});
  common::log::Capture capture;
  orchestrator.recover_pending_tasks();
  EXPECT_TRUE(capture.contains(common::log::Level::Warn, "Failed to load recoverable tasks"));
}

}  // namespace
}  // namespace vexo::agent::orchestration
