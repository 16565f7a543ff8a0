/*
 * Covers the two halves of the task resource. Spawn, orchestrate and cancel go to the sub-agent
 * orchestrator, while create, update, list and delete work on the pending_tasks table; status with
 * an id asks the orchestrator first and then the table. The tests with full() set an answer on the
 * fake, make the call, and compare both the reply and the arguments noted. Those with bare() show
 * what is left when no orchestrator has been set.
 */
#include <gtest/gtest.h>

#include "tools/bot/bot_fixture.hpp"

namespace vexo::tools::bot::test {
namespace {

using TaskResource = BotFixture;

// Arguments are checked before the orchestrator is looked for, so a missing prompt is reported as
// such even when nothing could run it.
TEST_F(TaskResource, RefusesBeforeTheOrchestratorExists) {
  const BotTool tool = bare();
  struct Case {
    const char* input;
    ToolResult expected;
  };
  // The number 7 is no prompt and the empty subject no subject. Status with an id falls through to
  // the table, which has no "x", while cancel with an id answers with success even here.
  const Case cases[] = {
      {R"({"action": "spawn"})", ToolResult::error("prompt is required for task spawn")},
      {R"({"action": "spawn", "prompt": "p"})", ToolResult::error("Sub-agent orchestrator not ready")},
      {R"({"action": "orchestrate", "prompt": 7})", ToolResult::error("prompt is required for orchestration")},
      {R"({"action": "orchestrate", "prompt": "p"})", ToolResult::error("Sub-agent orchestrator not ready")},
      {R"({"action": "status"})", ToolResult::error("task_id is required, or orchestrator not ready")},
      {R"({"action": "status", "task_id": "x"})", ToolResult::error("Task 'x' not found")},
      {R"({"action": "cancel"})", ToolResult::error("task_id is required for cancel")},
      {R"({"action": "cancel", "task_id": "x"})", ToolResult::ok("Cancelled task: x")},
      {R"({"action": "create", "subject": ""})", ToolResult::error("subject is required for task creation")},
      {R"({"action": "update", "task_id": "x"})", ToolResult::error("task_id and status are required")},
      {R"({"action": "update", "task_id": "x", "status": "done"})", ToolResult::error("Task 'x' not found")},
      {R"({"action": "delete"})", ToolResult::error("task_id is required")},
      {R"({"resource": "task", "action": "run"})",
       ToolResult::error("Unknown task action: run. Available: spawn, orchestrate, status, cancel, create, update, "
                         "list, delete")},
  };
  for (const Case& c : cases) EXPECT_EQ(call(tool, c.input), c.expected) << c.input;
}

TEST_F(TaskResource, SpawnBuildsTheRequestFromInputAndContext) {
  const BotTool tool = full();
  const std::string hundred(100, 'a');
  // "é" takes bytes 79 and 80: the default description stops before it.
  const std::string accented = std::string(79, 'b') + "\u00e9tail";
  // The prompt is 100 bytes long and no description is given, so the first 80 bytes become the
  // description.
  EXPECT_EQ(call(tool, nlohmann::json{{"action", "spawn"}, {"prompt", hundred}}),
            ToolResult::ok("Sub-agent [sa-1] completed:\n\ndone"));
  // "false" in quotes is a string, not a boolean; it counts as absent and wait keeps its default
  // of true.
  EXPECT_EQ(call(tool, nlohmann::json{{"action", "spawn"}, {"prompt", accented}, {"wait", "false"}}).is_error, false);
  // The empty description is present and therefore kept; it is not filled in from the prompt. Here
  // wait is a real boolean and is honoured.
  EXPECT_EQ(call(tool, R"({"action": "spawn", "prompt": "p", "description": "", "agent_type": "plan",
                          "model_override": "m", "wait": false})")
                .is_error,
            false);
  // This has to stop the test on failure, since the lines below index into the list.
  ASSERT_EQ(orchestrator->spawned.size(), 3u);
  // In order: prompt, description, agent type, model override, session id, session key, user id
  // and wait. "general" and the empty override are the defaults for absent input; the three ids
  // come from the context.
  EXPECT_EQ(orchestrator->spawned[0],
            (SubAgentRequest{hundred, std::string(80, 'a'), "general", "", "s1", "key-1", "u1", true}));
  EXPECT_EQ(orchestrator->spawned[1].description, std::string(79, 'b'));
  EXPECT_TRUE(orchestrator->spawned[1].wait);
  EXPECT_EQ(orchestrator->spawned[2], (SubAgentRequest{"p", "", "plan", "m", "s1", "key-1", "u1", false}));

  // Three kinds of failure: an agent that failed with a reason, one that failed without and leaves
  // nothing after the colon, and a spawn that was refused and so has no id to show.
  orchestrator->spawn_answer = SubAgentResult{"sa-2", "", std::string("boom"), false};
  EXPECT_EQ(call(tool, R"({"action": "spawn", "prompt": "p"})"), ToolResult::error("Sub-agent [sa-2] failed: boom"));
  orchestrator->spawn_answer = SubAgentResult{"sa-3", "", std::nullopt, false};
  EXPECT_EQ(call(tool, R"({"action": "spawn", "prompt": "p"})"), ToolResult::error("Sub-agent [sa-3] failed: "));
  orchestrator->spawn_answer = std::unexpected(std::string("no provider"));
  EXPECT_EQ(call(tool, R"({"action": "spawn", "prompt": "p"})"),
            ToolResult::error("Failed to spawn sub-agent: no provider"));
}

TEST_F(TaskResource, OrchestrateStatusAndCancelGoThroughTheOrchestrator) {
  const BotTool tool = full();
  EXPECT_EQ(call(tool, R"({"action": "orchestrate", "prompt": "big job"})"),
            ToolResult::ok("Orchestration [or-1] completed:\n\nall"));
  ASSERT_EQ(orchestrator->orchestrated.size(), 1u);
  // The second entry is the user id, passed on as an empty string although the context holds "u1";
  // spawn does pass it.
  EXPECT_EQ(orchestrator->orchestrated[0], (std::vector<std::string>{"big job", "", "s1"}));
  // A partly failed run keeps its output: the reply gives "half" first and the error after it.
  orchestrator->orchestrate_answer = SubAgentResult{"or-2", "half", std::string("step 2"), false};
  EXPECT_EQ(call(tool, R"({"action": "orchestrate", "prompt": "p"})"),
            ToolResult::error("Orchestration [or-2] had failures:\n\nhalf\n\nError: step 2"));
  orchestrator->orchestrate_answer = std::unexpected(std::string("no plan"));
  EXPECT_EQ(call(tool, R"({"action": "orchestrate", "prompt": "p"})"),
            ToolResult::error("Orchestration failed: no plan"));

  // With an orchestrator present, status without an id lists the active agents; without one the
  // same input is an error.
  EXPECT_EQ(call(tool, R"({"action": "status"})"), ToolResult::ok("No active sub-agents."));
  orchestrator->active = {{"sa-1", "first", "running"}, {"sa-2", "second", "running"}};
  EXPECT_EQ(call(tool, R"({"action": "status"})"),
            ToolResult::ok("2 active sub-agents:\n- [sa-1] first (running)\n- [sa-2] second (running)"));
  orchestrator->statuses["sa-1"] = "Task: sa-1\nStatus: running";
  EXPECT_EQ(call(tool, R"({"action": "status", "task_id": "sa-1"})"), ToolResult::ok("Task: sa-1\nStatus: running"));
  // An orchestrator failure falls back to the table, silently.
  ASSERT_TRUE(call(tool, R"({"action": "create", "subject": "row"})").content.starts_with("Created task ["));
  // The table holds a single row, so the query needs no condition. The id is generated and has to
  // be read back.
  const std::string id = db.text("SELECT id FROM pending_tasks").value_or("");
  // The fake has no status for this id and returns an error. The reply shows the row's data and no
  // trace of that error.
  EXPECT_EQ(call(tool, nlohmann::json{{"action", "status"}, {"task_id", id}}),
            ToolResult::ok("Task: " + id + "\nType: work\nStatus: pending"));

  EXPECT_EQ(call(tool, R"({"action": "cancel", "task_id": "sa-1"})"), ToolResult::ok("Cancelled task: sa-1"));
  orchestrator->cancel_answer = std::unexpected(std::string("gone"));
  EXPECT_EQ(call(tool, R"({"action": "cancel", "task_id": "sa-1"})"), ToolResult::error("Failed to cancel: gone"));
  // The second cancel was answered with an error but still reached the orchestrator, so both are
  // noted.
  EXPECT_EQ(orchestrator->cancelled, (std::vector<std::string>{"sa-1", "sa-1"}));
}

// Follows one task from creation to deletion with no orchestrator set, as these actions need just
// the table.
TEST_F(TaskResource, PendingTasksLiveInTheTable) {
  const BotTool tool = bare();
  EXPECT_EQ(call(tool, R"({"resource": "task", "action": "list"})"), ToolResult::ok("No pending tasks."));
  const ToolResult created = call(tool, R"({"action": "create", "subject": "Research topic X"})");
  const std::string id = db.text("SELECT id FROM pending_tasks").value_or("");
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(created, ToolResult::ok("Created task [" + id + "]: Research topic X"));
  // The session_key column receives the context's session id "s1", not its key "key-1". IFNULL is
  // needed because joining a NULL with || would make the whole text NULL.
  EXPECT_EQ(db.text("SELECT task_type || '|' || status || '|' || session_key || '|' || prompt || '|' || "
                    "IFNULL(user_id, 'null') FROM pending_tasks"),
            "work|pending|s1|Research topic X|null");
  EXPECT_EQ(call(tool, R"({"resource": "task", "action": "list"})"),
            ToolResult::ok("1 tasks:\n- [" + id + "] Research topic X \u2014 work (pending)"));

  EXPECT_EQ(call(tool, nlohmann::json{{"action", "update"}, {"task_id", id}, {"status", "completed"}}),
            ToolResult::ok("Updated task " + id + " to completed"));
  EXPECT_EQ(db.text("SELECT status FROM pending_tasks"), "completed");
  // The completed task is gone from the list although its row remains, as the query above has just
  // shown.
  EXPECT_EQ(call(tool, R"({"resource": "task", "action": "list"})"), ToolResult::ok("No pending tasks."));

  // Delete sets the status to "cancelled" and keeps the row, which is why it can be read below. It
  // accepts a task that was already completed.
  EXPECT_EQ(call(tool, nlohmann::json{{"action", "delete"}, {"task_id", id}}), ToolResult::ok("Cancelled task: " + id));
  EXPECT_EQ(db.text("SELECT status FROM pending_tasks WHERE id = ?1", id), "cancelled");
}

}  // namespace
}  // namespace vexo::tools::bot::test
