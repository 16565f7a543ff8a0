/*
 * Runs whole workflows through WorkflowEngine::execute against a scripted provider and fake tools,
 * then compares the returned result with the rows left in a migrated database. Each request to the
 * provider plays the next script, so the order of scripts decides what every activity and retry
 * sees. The fixture builds the request and flattens database rows into single strings, which lets
 * a table of scenarios state its outcome exactly. Separate tests cover the iteration limit, tool
 * context, input defaults and cancelling from another thread.
 */
#include "workflow/engine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "db/queries/workflows.hpp"
#include "support/migrated_db.hpp"
#include "workflow/workflow_harness.hpp"

namespace vexo::workflow {
namespace {

using namespace std::chrono_literals;
using test_support::call;
using test_support::calls;
using test_support::FakeTool;
using test_support::reply;
using test_support::Script;
using test_support::ScriptedProvider;

// Fails the request itself, before any stream exists. The engine reports it with a "provider
// error" prefix, unlike an error that arrives inside a stream.
Script provider_error(std::string text) { return {ai::ProviderError::request(std::move(text))}; }
// The request succeeds and the stream then delivers an error event, which the engine reports as
// "activity a failed: ..." with the id of the activity.
Script stream_error(std::string text) {
  return {std::vector<ai::StreamEvent>{ai::StreamEvent::error_event(std::move(text))}};
}
// Ends an attempt through the exit tool that the engine offers to the model. The reason ends up as
// the error text of the run and activity rows when no attempt is left.
Script exit_call(std::string reason) { return calls({call("x", "exit", {{"reason", std::move(reason)}})}); }

// The extra text goes in before the closing brace and must start with a comma, as in
// ,"on_error":{"retry":3}.
std::string activity(const std::string& id, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","intent":"do )" + id + "\"" + extra + "}";
}

std::string definition(const std::vector<std::string>& activities, const std::string& extra = "") {
  std::string list;
  for (const auto& a : activities) list += (list.empty() ? "" : ",") + a;
  return R"({"version":"1","id":"wf","name":"Wf","activities":[)" + list + "]" + extra + "}";
}

// One row of the table: what to run, what the provider answers, and the full outcome. Activities
// missing from the expected rows must not have been recorded, which is how a scenario shows that
// the run stopped early.
struct Scenario {
  std::string label;
  std::string definition;
  std::vector<Script> scripts;
  std::string result;                      // "ok" or the error's display text
  std::string run_row;                     // status|tokens|error|error_activity|output
  std::vector<std::string> activity_rows;  // activity|status|tokens|attempts|error
};

class EngineTest : public ::testing::Test {
 protected:
  std::string run_row(const std::string& id) {
    auto row = db::queries::get_workflow_run(db_.pool(), id);
    if (!row || !*row) return "<none>";
    const auto& r = **row;
    return r.status + "|" + (r.total_tokens_used ? std::to_string(*r.total_tokens_used) : "NULL") + "|" +
           r.error.value_or("NULL") + "|" + r.error_activity.value_or("NULL") + "|" + r.output.value_or("NULL");
  }
  // Keeps the order in which the query lists the rows. A null token or attempt count becomes -1,
  // distinct from a recorded 0. A failed query gives an empty list.
  std::vector<std::string> activity_rows(const std::string& id) {
    std::vector<std::string> out;
    auto rows = db::queries::list_activity_results(db_.pool(), id);
    if (!rows) return out;
    for (const auto& r : *rows) {
      out.push_back(r.activity_id + "|" + r.status + "|" + std::to_string(r.tokens_used.value_or(-1)) + "|" +
                    std::to_string(r.attempts.value_or(-1)) + "|" + r.error.value_or("NULL"));
    }
    return out;
  }
  // Leaves run_id and control unset. A test that needs them, or other inputs, sets them on the
  // returned request before executing it.
  ExecuteRequest request(std::shared_ptr<ScriptedProvider> provider, ToolList tools = {}) {
    ExecuteRequest r(db_.pool());
    r.inputs = nlohmann::json::object();
    r.trigger_type = "manual";
    r.provider = std::move(provider);
    r.tools = std::move(tools);
    return r;
  }

  // A fixture object is built for every test, so tests don't share this member, but all scenarios
  // of the table write into the same one.
  test::MigratedDb db_;
};

// The retry value counts attempts in total, not extra ones: 3 means three requests and both 0 and
// 1 mean one. Calling exit uses up an attempt; with one left the activity runs again, and on the
// last one the run ends as "exited" while execute still returns a value. The activities after it
// get no row.
TEST_F(EngineTest, ScenariosEndWithTheirExactRows) {
  const std::string a = activity("a");
  const std::string b = activity("b");
  // Skipping lets the run go on after a failure, which the breaker needs in order to count. It
  // compares the error text before the first colon, so p1, p2 and p3 are the same failure and d
  // never starts. Alternating provider and stream errors have different prefixes, and that run
  // completes with empty output.
  const std::string skip = R"(,"on_error":{"fallback":"skip"})";
  // In the exceeded case the maxima 5000, 3000 and 1 sum to 8001, so the definition passes
  // validation against 9001. The runs then use 4000 and 5002 tokens, and 9002 stops the workflow
  // before c. Activity b stays completed although it went past its own 3000. Reaching the total
  // exactly, 4096 twice against 8192, is still allowed. Usage events within one stream are running
  // totals: 110 and then 350 count as 350, not 460.
  const std::vector<Scenario> scenarios = {
      {"two activities complete",
       definition({a, b}),
       {reply("A", 10, 5), reply("B", 1, 2)},
       "ok",
       "completed|18|NULL|NULL|\n[Activity 'a' result]: A\n\n[Activity 'b' result]: B\n",
       {"a|completed|15|1|NULL", "b|completed|3|1|NULL"}},
      {"retries used up",
       definition({activity("a", R"(,"on_error":{"retry":3})")}),
       {provider_error("x"), provider_error("x"), provider_error("x")},
       "provider error: request error: x",
       "failed|0|provider error: request error: x|a|NULL",
       {"a|failed|0|3|provider error: request error: x"}},
      {"retry 0 is one attempt",
       definition({activity("a", R"(,"on_error":{"retry":0})")}),
       {stream_error("bad")},
       "activity a failed: bad",
       "failed|0|activity a failed: bad|a|NULL",
       {"a|failed|0|1|activity a failed: bad"}},
      {"exit on the first attempt is retried",
       definition({activity("a", R"(,"on_error":{"retry":2})")}),
       {exit_call("none"), reply("done")},
       "ok",
       "completed|0|NULL|NULL|\n[Activity 'a' result]: done\n",
       {"a|completed|0|1|NULL"}},
      {"exit on the last attempt ends the run",
       definition({a, activity("b", R"(,"on_error":{"retry":2})"), activity("c")}),
       {reply("A"), exit_call("r1"), exit_call("nothing new")},
       "ok",
       "exited|0|nothing new|b|\n[Activity 'a' result]: A\n",
       {"a|completed|0|1|NULL", "b|exited|0|1|nothing new"}},
      {"third same skipped failure trips the breaker",
       definition({activity("a", skip), activity("b", skip), activity("c", skip), activity("d")}),
       {provider_error("p1"), provider_error("p2"), provider_error("p3")},
       "circuit breaker tripped: 3 consecutive activities failed with same error: provider error",
       "failed|0|3 consecutive activities failed with same error: provider error|c|NULL",
       {"a|failed|0|1|provider error: request error: p1", "b|failed|0|1|provider error: request error: p2",
        "c|failed|0|1|provider error: request error: p3"}},
      {"alternating errors never trip",
       definition({activity("a", skip), activity("b", skip), activity("c", skip), activity("d", skip)}),
       {provider_error("p"), stream_error("s"), provider_error("p"), stream_error("s")},
       "ok",
       "completed|0|NULL|NULL|",
       {"a|failed|0|1|provider error: request error: p", "b|failed|0|1|activity b failed: s",
        "c|failed|0|1|provider error: request error: p", "d|failed|0|1|activity d failed: s"}},
      {"total budget met exactly",
       definition({a, b}, R"(,"budget":{"total_per_run":8192})"),
       {reply("A", 4000, 96), reply("B", 4000, 96)},
       "ok",
       "completed|8192|NULL|NULL|\n[Activity 'a' result]: A\n\n[Activity 'b' result]: B\n",
       {"a|completed|4096|1|NULL", "b|completed|4096|1|NULL"}},
      {"total budget exceeded after a completed activity",
       definition({activity("a", R"(,"token_budget":{"max":5000})"), activity("b", R"(,"token_budget":{"max":3000})"),
                   activity("c", R"(,"token_budget":{"max":1})")},
                  R"(,"budget":{"total_per_run":9001})"),
       {reply("A", 3000, 1000), reply("B", 5000, 2), reply("C")},
       "activity workflow exceeded token budget (9002/9001)",
       "failed|9002|total budget exceeded|NULL|NULL",
       {"a|completed|4000|1|NULL", "b|completed|5002|1|NULL"}},
      // 350 tokens leave 50 for the second request, which reports 60 more.
      {"budget counts the largest running totals of the usage events",
       definition({activity("a", R"(,"token_budget":{"max":400})")}),
       {calls({call("1", "echo"), ai::StreamEvent::usage_event({100, 10, 0, 0}),
               ai::StreamEvent::usage_event({300, 50, 0, 0})}),
        reply("late", 40, 20)},
       "ok",
       "completed|410|NULL|NULL|\n[Activity 'a' result]: late\n",
       {"a|completed|410|1|NULL"}},
  };
  for (const auto& scenario : scenarios) {
    auto provider = std::make_shared<ScriptedProvider>();
    for (auto& script : scenario.scripts) provider->add(script);
    auto echo = std::make_shared<FakeTool>(
        "echo", [](const nlohmann::json&, std::stop_token) { return tools::ToolResult::ok("echoed"); });
    auto def = WorkflowDef::parse(scenario.definition);
    ASSERT_TRUE(def) << scenario.label << ": " << def.error().message();
    auto result = WorkflowEngine::execute(*def, request(provider, {echo}));
    EXPECT_EQ(result ? std::string("ok") : result.error().message(), scenario.result) << scenario.label;
    // A failed result carries only the error, so the run is found as the newest row. This works
    // because scenarios run one after another on the same database.
    const std::string id = db_.text("SELECT id FROM workflow_runs ORDER BY rowid DESC LIMIT 1").value_or("");
    if (result) {
      EXPECT_EQ(result->run_id, id);
    }
    EXPECT_EQ(run_row(id), scenario.run_row) << scenario.label;
    EXPECT_EQ(activity_rows(id), scenario.activity_rows) << scenario.label;
    // The start of the label selects this extra check, so a renamed scenario must keep it. The
    // first request used 350 of 400 tokens, and the second may therefore ask for at most 50.
    if (scenario.label.starts_with("budget counts")) {
      ASSERT_EQ(provider->calls(), 2u);
      EXPECT_EQ(provider->requests()[1].max_tokens, 50);
    }
  }
}

// Every script asks for a tool, so the activity never reaches a final answer. The tool calls of
// the twentieth answer are still carried out, and only then does the activity fail, without a
// twenty-first request.
TEST_F(EngineTest, TwentiethCycleWithToolCallsEndsInMaxIterations) {
  auto provider = std::make_shared<ScriptedProvider>();
  for (int i = 0; i < 20; ++i) provider->add(calls({call(std::to_string(i), "echo")}));
  int ran = 0;
  auto echo = std::make_shared<FakeTool>("echo", [&](const nlohmann::json&, std::stop_token) {
    ++ran;
    return tools::ToolResult::ok("e");
  });
  auto def = WorkflowDef::parse(definition({activity("a")}));
  auto result = WorkflowEngine::execute(*def, request(provider, {echo}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "activity a exceeded max iterations");
  EXPECT_EQ(ran, 20);
  EXPECT_EQ(provider->calls(), 20u);
}

// One answer asks for a known and an unknown tool. The unknown one comes back to the model as an
// error result beside the successful one, and the activity goes on to its final reply instead of
// failing.
TEST_F(EngineTest, ToolCallsGetTheCallersContextAndResultsFlowBack) {
  auto provider = std::make_shared<ScriptedProvider>();
  provider->add(calls({call("c1", "echo", {{"q", 1}}), call("c2", "missing")}));
  provider->add(reply("final"));
  auto echo = std::make_shared<FakeTool>("echo", [](const nlohmann::json& input, std::stop_token) {
    return tools::ToolResult::ok("got " + input.dump());
  });
  auto def = WorkflowDef::parse(definition({activity("a")}));
  auto req = request(provider, {echo});
  req.context.origin = tools::Origin::Comm;
  req.context.permissions = std::map<std::string, bool>{{"desktop", false}};
  // The _emit input names the event source that the system prompt must mention. Together with the
  // event bus set below, it gives the request an emit tool beside the caller's echo and the
  // engine's exit.
  req.inputs = {{"_emit", "mail.done"}};
  auto [bus, receiver] = tools::EventBus::create();
  req.event_bus = bus;
  ASSERT_TRUE(WorkflowEngine::execute(*def, std::move(req)));

  ASSERT_EQ(echo->contexts().size(), 1u);
  EXPECT_EQ(echo->contexts()[0].origin, tools::Origin::Comm);
  EXPECT_EQ(echo->contexts()[0].permissions, (std::map<std::string, bool>{{"desktop", false}}));
  const auto requests = provider->requests();
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::string> offered;
  for (const auto& tool : requests[0].tools) offered.push_back(tool.name);
  EXPECT_EQ(offered, (std::vector<std::string>{"echo", "emit", "exit"}));
  EXPECT_NE(requests[0].system.find("- source: \"mail.done\""), std::string::npos);
  // Message 1 holds the model's tool calls and message 2 their results, in call order and matched
  // by id.
  const auto& results = *requests[1].messages[2].tool_results;
  EXPECT_EQ(results, nlohmann::json::parse(R"([{"tool_call_id":"c1","content":"got {\"q\":1}","is_error":false},
      {"tool_call_id":"c2","content":"tool not found: missing","is_error":true}])"));
  EXPECT_EQ(requests[1].messages[1].tool_calls->at(0)["input"], nlohmann::json({{"q", 1}}));
}

// A provider that handles tools itself has already run the call it reports in the stream. The
// engine must keep the text and leave the tool alone, or its effects would happen twice.
TEST_F(EngineTest, ProviderThatRunsToolsItselfIsNotAnsweredWithASecondRun) {
  auto provider = std::make_shared<ScriptedProvider>(/*handles_tools=*/true);
  provider->add(calls({ai::StreamEvent::text_delta("did it"), call("c1", "echo")}));
  int ran = 0;
  auto echo = std::make_shared<FakeTool>("echo", [&](const nlohmann::json&, std::stop_token) {
    ++ran;
    return tools::ToolResult::ok("");
  });
  auto def = WorkflowDef::parse(definition({activity("a")}));
  auto result = WorkflowEngine::execute(*def, request(provider, {echo}));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->output, "\n[Activity 'a' result]: did it\n");
  EXPECT_EQ(ran, 0);
}

// The given value beats its declared default, and topic is filled in from the definition. The
// prompt lists given before topic although topic is declared first. The row keeps just what the
// caller passed.
TEST_F(EngineTest, DeclaredDefaultsReachThePromptButNotTheRow) {
  auto provider = std::make_shared<ScriptedProvider>();
  provider->add(reply("ok"));
  auto def =
      WorkflowDef::parse(R"({"version":"1","id":"wf","name":"Wf","inputs":{"topic":{"type":"string","default":"news"},)"
                         R"("given":{"type":"string","default":"no"}},"activities":[{"id":"a","intent":"i"}]})");
  auto req = request(provider);
  req.inputs = {{"given", "yes"}};
  auto result = WorkflowEngine::execute(*def, std::move(req));
  ASSERT_TRUE(result);
  const auto system = provider->requests()[0].system;
  EXPECT_NE(system.find("- given: \"yes\"\n- topic: \"news\"\n"), std::string::npos) << system;
  EXPECT_EQ(db_.text("SELECT inputs FROM workflow_runs WHERE id = ?1", result->run_id), R"({"given":"yes"})");
}

// The first pass cancels while the stream hangs after some text, the second while a tool is
// blocked. Both must end with the same row, no activity rows and no further request.
TEST_F(EngineTest, CancelStopsAHeldStreamAndABlockedToolAndNothingMoreIsWritten) {
  for (const bool in_tool : {false, true}) {
    auto provider = std::make_shared<ScriptedProvider>();
    std::atomic<bool> tool_stopped{false};
    if (in_tool) {
      provider->add(calls({call("c1", "block")}));
    } else {
      provider->add(Script{std::vector<ai::StreamEvent>{ai::StreamEvent::text_delta("partial")}, /*hang=*/true});
    }
    auto block = std::make_shared<FakeTool>("block", [&](const nlohmann::json&, std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      // The predicate is always false, so the wait ends only through the stop token. If the cancel
      // did not reach the tool, the join below would never return.
      cv.wait(lock, stop, [] { return false; });
      tool_stopped = stop.stop_requested();
      return tools::ToolResult::ok("late");
    });
    auto def = WorkflowDef::parse(definition({activity("a"), activity("b")}));
    auto control = std::make_shared<RunControl>();
    // The run row is created up front under the id given to the request, so the cancel callback
    // has a row to update.
    ASSERT_TRUE(db::queries::create_workflow_run(db_.pool(), "run-1", "wf", "manual", std::nullopt, "{}", "k"));
    auto req = request(provider, {block});
    req.run_id = "run-1";
    req.control = control;
    // Needs some value before the thread starts. The runner overwrites it, and the test reads it
    // only after the join, so the two threads never touch it at the same time.
    std::expected<WorkflowRunOutput, WorkflowError> result = std::unexpected(WorkflowError::other(""));
    std::jthread runner([&] { result = WorkflowEngine::execute(*def, std::move(req)); });
    // Waits up to about one second for the first request. The short sleep after it gives the
    // engine time to get from the request into the stream or the tool, since the call count alone
    // does not show that.
    for (int i = 0; i < 500 && provider->calls() == 0; ++i) std::this_thread::sleep_for(2ms);
    std::this_thread::sleep_for(20ms);
    // The row is changed in the callback passed to cancel. The checks below then prove that the
    // engine did not overwrite it or add an activity row as it unwound.
    ASSERT_TRUE(control->cancel([&] {
      (void)db::queries::update_workflow_run(db_.pool(), "run-1", "cancelled", std::nullopt, "cancelled by user");
    }));
    runner.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "workflow cancelled");
    EXPECT_EQ(provider->calls(), 1u) << "no request after the cancel";
    if (in_tool) {
      EXPECT_TRUE(tool_stopped);
    }
    if (!in_tool) {
      // The stream may be let go shortly after execute has returned, so this polls for up to about
      // 100 ms before checking.
      for (int i = 0; i < 100 && !provider->released(); ++i) std::this_thread::sleep_for(1ms);
      EXPECT_TRUE(provider->released());
    }
    EXPECT_EQ(run_row("run-1"), "cancelled|0|cancelled by user|NULL|NULL");
    EXPECT_TRUE(activity_rows("run-1").empty());
    // Once a run is cancelled it can no longer be finished: finish refuses, so a late end cannot
    // replace the cancelled state.
    EXPECT_FALSE(control->finish([] {}));
    // The second pass creates run-1 again, so the row of the first has to go.
    db_.exec("DELETE FROM workflow_runs");
  }
}

// The cut is at the first colon, so only "provider error" is left of a nested message. In the last
// case 59 letters are followed by a two-byte character; byte 60 would split it, so the whole
// character is dropped and 59 bytes remain.
TEST(ErrorSignature, CutsAtTheColonTrimsAndLimitsTo60Bytes) {
  EXPECT_EQ(error_signature("provider error: request error: x"), "provider error");
  EXPECT_EQ(error_signature("  no colon here  "), "no colon here");
  EXPECT_EQ(error_signature(""), "");
  const std::string long_text = std::string(59, 'a') + "é:rest";
  EXPECT_EQ(error_signature(long_text), std::string(59, 'a'));
}

}  // namespace
}  // namespace vexo::workflow
