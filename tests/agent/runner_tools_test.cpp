// Tool calls of a run: concurrent execution, completion-order events, call-order storage, the time limit,
// cancellation at every wait, and what is stored of a reply.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>

#include "agent/run_loop.hpp"
#include "agent/runner_harness.hpp"
#include "agent/stored_tools.hpp"
#include "common/log.hpp"

namespace vexo::agent {
namespace {

using ai::ProviderError;
using ai::StreamEvent;
using ai::StreamEventKind;
using common::log::Capture;
using common::log::Level;
using test_support::events;
using test_support::fail;
using test_support::FakeTool;
using test_support::kinds;
using test_support::reply_text;
using test_support::ScriptedProvider;
using test_support::tool_call;
using namespace std::chrono_literals;

using RunnerTools = test_support::RunnerTest;

// Holds each call until the test opens its gate; counts the calls that have started.
struct Gates {
  std::mutex mutex;
  // One condition variable serves two kinds of waiter, calls held at a gate and a test waiting for
  // starts, so each change of state wakes all of them. The _any variant is needed because pass
  // waits with a stop token.
  std::condition_variable_any changed;
  // Numbers stay in this set once added, so a gate opened before its call arrives still lets that
  // call through.
  std::set<int> open;
  // Only goes up: a call that has already returned is still counted.
  int started = 0;

  // Counts the call in, then sleeps until gate n opens or a stop is requested. The wait returns
  // the value of its condition, so an error result means the stop came while the gate was still
  // closed; if the gate is open as well, the call succeeds.
  tools::ToolResult pass(int n, std::stop_token stop) {
    std::unique_lock lock(mutex);
    ++started;
    changed.notify_all();
    if (!changed.wait(lock, stop, [&] { return open.contains(n); })) return tools::ToolResult::error("stopped");
    return tools::ToolResult::ok("result " + std::to_string(n));
  }
  void release(int n) {
    std::lock_guard lock(mutex);
    open.insert(n);
    changed.notify_all();
  }
  // Returns false if fewer than n calls have started after five seconds.
  bool wait_started(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return started >= n; });
  }
};

// All tool permits can be taken again: no call kept one.
bool all_tool_permits_free(orchestration::ConcurrencyController& controller) {
  // Turns a two-second limit into a stop request that acquire_tool understands. It is declared
  // before the timer, whose thread uses it by reference, so that it outlives that thread.
  std::stop_source give_up;
  std::jthread timer([&](std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The condition is never true, so the wait ends either at the timeout or when the jthread's
    // destructor requests a stop. In the second case the function is already returning and no
    // acquire is pending, so stopping give_up then changes nothing.
    if (!cv.wait_for(lock, stop, 2s, [] { return false; })) give_up.request_stop();
  });
  // Holds the permits until the function returns. If each were given back at once, the same permit
  // could be taken again and again and a kept one would go unnoticed.
  std::vector<orchestration::ToolPermit> held;
  for (std::size_t i = 0; i < orchestration::ConcurrencyController::kToolPermits; ++i) {
    auto permit = controller.acquire_tool(give_up.get_token());
    if (!permit) return false;
    held.push_back(std::move(*permit));
  }
  return true;
}

// The gates force the completion order 2, 0, 1 against the call order 0, 1, 2. Gate 2 opens once
// three calls are inside the tool; after that, each result event the test receives opens the next
// gate, so the order does not depend on thread timing.
TEST_F(RunnerTools, ThreeCallsRunTogetherReportInCompletionOrderAndStoreInCallOrder) {
  Gates gates;
  registry_->register_tool(std::make_shared<FakeTool>(
      "gate", [&](const nlohmann::json& input, std::stop_token stop) { return gates.pass(input.at("n"), stop); }));
  auto provider = std::make_shared<ScriptedProvider>();
  provider->add(
      events({StreamEvent::text_delta("Working"), tool_call("c0", "gate", {{"n", 0}}),
              tool_call("c1", "gate", {{"n", 1}}), tool_call("c2", "gate", {{"n", 2}}), StreamEvent::done()}));
  provider->add(reply_text("All done."));
  const Runner runner = make_runner({provider});
  advance_clock_ = false;

  // Runs on its own thread because the test thread is busy draining events. No gate is open until
  // three calls have started, so calls run one after another would stop at a count of 1 and fail
  // the wait.
  std::jthread releaser([&] {
    ASSERT_TRUE(gates.wait_started(3));  // all three are inside the tool at once
    gates.release(2);
  });
  auto run = runner.run(request("do three things"));
  ASSERT_TRUE(run.has_value());
  std::vector<std::string> result_order;
  const auto got = drain(*run, [&](const StreamEvent& event) {
    if (event.kind != StreamEventKind::ToolResult) return;
    result_order.push_back(event.tool_call->id);
    // The result of c2 has to be delivered while c0 and c1 are still held. A runner that reported
    // results only after the last call had ended would get stuck here.
    if (event.tool_call->id == "c2") gates.release(0);
    if (event.tool_call->id == "c0") gates.release(1);
  });

  EXPECT_EQ(result_order, (std::vector<std::string>{"c2", "c0", "c1"}));
  ASSERT_EQ(kinds(got),
            (std::vector{StreamEventKind::Text, StreamEventKind::ToolCall, StreamEventKind::ToolCall,
                         StreamEventKind::ToolCall, StreamEventKind::ToolResult, StreamEventKind::ToolResult,
                         StreamEventKind::ToolResult, StreamEventKind::Text, StreamEventKind::Done}));
  // Index 0 is the text and 1 to 3 are the calls, so index 4 is the first result, the one from c2.
  const StreamEvent& first_result = got[4];
  EXPECT_EQ(first_result.text, "result 2");
  EXPECT_EQ(first_result.tool_call->name, "gate");
  // A result event identifies its call by id and name but does not repeat the input.
  EXPECT_TRUE(first_result.tool_call->input.is_null());
  EXPECT_FALSE(first_result.error.has_value());

  const auto messages = stored();
  // One user message, the assistant message with its calls, three tool messages and the final
  // answer.
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[1].role, "assistant");
  EXPECT_EQ(messages[1].content, "Working");
  // Compared as text, so key order and spacing matter: id, name, input here, but alphabetical
  // order in the metadata and the results.
  EXPECT_EQ(messages[1].tool_calls,
            R"([{"id":"c0","name":"gate","input":{"n":0}},{"id":"c1","name":"gate","input":{"n":1}},)"
            R"({"id":"c2","name":"gate","input":{"n":2}}])");
  // The blocks record the order in which text and calls arrived; toolCallIndex is a position in
  // the tool_calls array above.
  EXPECT_EQ(messages[1].metadata, R"({"contentBlocks":[{"type":"text"},{"toolCallIndex":0,"type":"tool"},)"
                                  R"({"toolCallIndex":1,"type":"tool"},{"toolCallIndex":2,"type":"tool"}]})");
  // Message 2 + i holds the result of call i, although c2 finished first.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(messages[2 + i].role, "tool");
    EXPECT_EQ(messages[2 + i].tool_results,
              R"([{"content":"result )" + std::to_string(i) + R"(","tool_call_id":"c)" + std::to_string(i) + R"("}])");
  }
  EXPECT_EQ(messages[5].content, "All done.");

  // The next request carries the results back, paired with their calls.
  const auto second = provider->requests().at(1);
  // The user message and the assistant message with the calls come first, so the results begin at
  // index 2.
  ASSERT_GE(second.messages.size(), 5u);
  EXPECT_EQ(second.messages[2].role, "tool");
  EXPECT_TRUE(all_tool_permits_free(*concurrency_));
}

// The slow tool is called first and ignores its limit, while the quick one fails at once. The
// quick result must come through before the clock moves, and the slow call must then end with the
// timeout text instead of its own late result.
TEST_F(RunnerTools, ToolOverTheLimitIsAbandonedWithTheTimeoutText) {
  // Atomic because the tool sets it on another thread while the test polls it.
  std::atomic<bool> saw_stop{false};
  registry_->register_tool(std::make_shared<FakeTool>("slow", [&](const nlohmann::json&, std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The condition is never true, so the tool returns only after it is asked to stop.
    cv.wait(lock, stop, [] { return false; });
    saw_stop = true;
    return tools::ToolResult::ok("too late");
  }));
  registry_->register_tool(std::make_shared<FakeTool>(
      "quick", [](const nlohmann::json&, std::stop_token) { return tools::ToolResult::error("quick failed"); }));
  auto provider = std::make_shared<ScriptedProvider>();
  provider->add(events({tool_call("s", "slow"), tool_call("q", "quick"), StreamEvent::done()}));
  provider->add(reply_text("ok"));
  const Runner runner = make_runner({provider});

  auto run = runner.run(request("wait"));
  ASSERT_TRUE(run.has_value());
  const auto got = drain(*run, [&](const StreamEvent& event) {
    if (event.kind != StreamEventKind::ToolResult || event.tool_call->id != "q") return;
    // Only the slow call is left, asleep until its limit.
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
    // Passes the whole limit in one step, so the 300 seconds named in the message cost no real
    // time. This happens inside the callback because the drain cannot finish until the slow call
    // has timed out.
    clock_.advance(runner::kToolTimeout);
  });
  std::vector<const StreamEvent*> results;
  // The pointers refer to elements of got, which is not changed afterwards.
  for (const auto& e : got) {
    if (e.kind == StreamEventKind::ToolResult) results.push_back(&e);
  }
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]->tool_call->id, "q");  // the other call is not held up by the slow one
  EXPECT_EQ(results[0]->error, "quick failed");
  EXPECT_EQ(results[1]->tool_call->id, "s");
  EXPECT_EQ(results[1]->text, "Tool 'slow' timed out after 300s");
  EXPECT_EQ(results[1]->error, "Tool 'slow' timed out after 300s");
  // The timeout result can arrive before the abandoned tool has woken up, so the flag is polled
  // for up to 200 x 5 ms, one second.
  for (int i = 0; i < 200 && !saw_stop; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(saw_stop);

  const auto messages = stored();
  ASSERT_EQ(messages.size(), 5u);
  // Storage follows the call order again: the slow call is at index 2 although its result came
  // last. A failed result carries is_error, a field that the successful results of the previous
  // test do not have.
  EXPECT_EQ(messages[2].tool_results,
            R"([{"content":"Tool 'slow' timed out after 300s","is_error":true,"tool_call_id":"s"}])");
  EXPECT_EQ(messages[3].tool_results, R"([{"content":"quick failed","is_error":true,"tool_call_id":"q"}])");
  EXPECT_TRUE(all_tool_permits_free(*concurrency_));
}

// Cancellation at each wait of a run ends it quietly: Done last, no error, nothing of the cut pass stored.
TEST_F(RunnerTools, CancellationAtEveryWaitEndsQuietly) {
  struct Case {
    std::string name;
    // Adds the provider's replies; it adds none where the run is cancelled before it starts.
    std::function<void(ScriptedProvider&)> script;
    bool cancel_before_run;
    StreamEventKind cancel_after;  // cancel when this event arrives (unless cancelled before the run)
    // Roles of the messages left in the session after the run, in stored order.
    std::vector<std::string> stored_roles;
    std::vector<StreamEventKind> expected;
  };
  const std::vector<Case> cases = {
      {"before the first pass",
       [](ScriptedProvider&) {},
       true,
       StreamEventKind::Done,
       {"user"},
       {StreamEventKind::Done}},
      {"during the stream",
       [](ScriptedProvider& p) { p.add(events({StreamEvent::text_delta("partial")}, /*hang=*/true)); },
       false,
       StreamEventKind::Text,
       {"user"},
       {StreamEventKind::Text, StreamEventKind::Done}},
      {"during tool execution",
       [](ScriptedProvider& p) {
         // The reply is complete when the tool starts, so the assistant message with its call is
         // already stored and stays. The interrupted call leaves no tool message and no result
         // event.
         p.add(events({tool_call("h", "hang"), StreamEvent::done()}));
       },
       false,
       StreamEventKind::ToolCall,
       {"user", "assistant"},
       {StreamEventKind::ToolCall, StreamEventKind::Done}},
  };
  // Not reset between the cases, which works because only the last one calls the tool.
  std::atomic<int> tool_started{0};
  registry_->register_tool(std::make_shared<FakeTool>("hang", [&](const nlohmann::json&, std::stop_token stop) {
    ++tool_started;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait(lock, stop, [] { return false; });
    return tools::ToolResult::ok("never seen");
  }));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A stop request cannot be taken back, so without a new source the later cases would start
    // already cancelled.
    cancel_ = std::stop_source();
    auto provider = std::make_shared<ScriptedProvider>();
    c.script(*provider);
    const Runner runner = make_runner({provider});
    Capture capture;
    if (c.cancel_before_run) cancel_.request_stop();
    // A session key of its own for each case keeps the stored roles below free of messages from
    // earlier cases.
    auto run = runner.run(request("go", "cancel-" + c.name));
    ASSERT_TRUE(run.has_value());
    const auto got = drain(*run, [&](const StreamEvent& event) {
      // For the run cancelled beforehand this matches on Done and requests a second stop, which
      // has no effect.
      if (event.kind != c.cancel_after) return;
      if (event.kind == StreamEventKind::ToolCall) {
        // The ToolCall event may arrive before the tool is running. Waiting up to two seconds (400
        // x 5 ms) makes the stop hit a call in progress and not some earlier point of the run.
        for (int i = 0; i < 400 && tool_started == 0; ++i) std::this_thread::sleep_for(5ms);
      }
      cancel_.request_stop();
    });
    EXPECT_EQ(kinds(got), c.expected);
    std::vector<std::string> roles;
    for (const auto& m : stored("cancel-" + c.name)) roles.push_back(m.role);
    EXPECT_EQ(roles, c.stored_roles);
    EXPECT_FALSE(capture.contains(Level::Info, "agentic loop complete"));
    EXPECT_TRUE(capture.contains(Level::Info, "run cancelled")) << c.name;
  }
  // Includes the permit of the hanging call, which must come back after a cancellation too.
  EXPECT_TRUE(all_tool_permits_free(*concurrency_));
}

// The rate limit sends the run into its pause before a retry, and the stop must end that pause
// without another attempt.
TEST_F(RunnerTools, CancellationDuringTheRetryPauseEndsQuietly) {
  auto provider = std::make_shared<ScriptedProvider>();
  provider->add(fail(ProviderError::rate_limit()));
  const Runner runner = make_runner({provider});
  auto run = runner.run(request("go"));
  ASSERT_TRUE(run.has_value());
  // A sleeper on the clock shows that the run has reached the pause; a stop sent earlier would
  // test a different wait.
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  cancel_.request_stop();
  std::vector<StreamEvent> got;
  while (auto e = run->receive({}, 5s)) got.push_back(std::move(*e));
  // Done alone: the rate limit error that caused the pause is not passed on to the reader.
  EXPECT_EQ(kinds(got), (std::vector{StreamEventKind::Done}));
  EXPECT_EQ(provider->calls(), 1u);
}

// The marker SECRET is in both the input and the output of the tool, so a search of the log fields
// shows at which level each of them is written.
TEST_F(RunnerTools, ToolLogsKeepContentsAtDebug) {
  registry_->register_tool(std::make_shared<FakeTool>(
      "echo", [](const nlohmann::json&, std::stop_token) { return tools::ToolResult::ok("SECRET-OUTPUT"); }));
  auto provider = std::make_shared<ScriptedProvider>();
  provider->add(events({tool_call("e", "echo", {{"text", "SECRET-INPUT"}}), StreamEvent::done()}));
  provider->add(reply_text("ok"));
  const Runner runner = make_runner({provider});
  Capture capture;
  auto run = runner.run(request("go"));
  ASSERT_TRUE(run.has_value());
  (void)drain(*run);

  bool info_seen = false;
  bool debug_input = false;
  bool debug_output = false;
  for (const auto& record : capture.records()) {
    for (const auto& field : record.fields) {
      const bool secret = field.value.find("SECRET") != std::string::npos;
      // Covers the levels above Info too, not just Info itself.
      if (record.level >= Level::Info) {
        EXPECT_FALSE(secret) << record.message << " " << field.key;
      }
      // A marked field named input counts as the input; under any other key it counts as the
      // output.
      if (record.level == Level::Debug && secret) (field.key == "input" ? debug_input : debug_output) = true;
    }
    // The result must still be reported at Info, just without its contents.
    if (record.level == Level::Info && record.message == "tool result") info_seen = true;
  }
  EXPECT_TRUE(info_seen);
  EXPECT_TRUE(debug_input);
  EXPECT_TRUE(debug_output);
}

TEST_F(RunnerTools, TheOsToolsPasswordIsRedactedInTheDebugInput) {
  // Filled in by the tool and read after the run has been drained.
  nlohmann::json seen;
  registry_->register_tool(std::make_shared<FakeTool>("os", [&](const nlohmann::json& input, std::stop_token) {
    seen = input;
    return tools::ToolResult::ok("stored");
  }));
  auto provider = std::make_shared<ScriptedProvider>();
  provider->add(events({tool_call("k", "os",
                                  {{"resource", "keychain"},
                                   {"action", "add"},
                                   {"service", "svc"},
                                   {"account", "me"},
                                   {"password", "HUNTER2-PW"}}),
                        StreamEvent::done()}));
  provider->add(reply_text("ok"));
  const Runner runner = make_runner({provider});
  Capture capture;
  auto run = runner.run(request("go"));
  ASSERT_TRUE(run.has_value());
  (void)drain(*run);

  EXPECT_EQ(seen.value("password", ""), "HUNTER2-PW");  // the tool itself still gets it
  bool input_logged = false;
  for (const auto& record : capture.records()) {
    for (const auto& field : record.fields) {
      // Applies to records of any level and any field, so the password may not slip out through
      // another message either.
      EXPECT_EQ(field.value.find("HUNTER2"), std::string::npos) << record.message << " " << field.key;
      if (record.message == "tool input" && field.key == "input") {
        // Looks for the placeholder in the serialised input, which proves that the input was
        // logged with the field replaced and not simply left out.
        input_logged = field.value.find("\"password\":\"[redacted]\"") != std::string::npos;
      }
    }
  }
  EXPECT_TRUE(input_logged);
}

// With handles_tools set, the tool calls in the stream are a report of work the provider has
// already done. The runner must store them but neither execute them nor ask the model again.
TEST_F(RunnerTools, CommandLineProviderThatRanTheToolsEndsTheRun) {
  int executed = 0;
  registry_->register_tool(std::make_shared<FakeTool>("t", [&](const nlohmann::json&, std::stop_token) {
    ++executed;
    return tools::ToolResult::ok("x");
  }));
  auto provider = std::make_shared<ScriptedProvider>("cli", /*handles_tools=*/true);
  provider->add(events({tool_call("a", "t"), tool_call("b", "t"), StreamEvent::done()}));
  const Runner runner = make_runner({provider});
  Capture capture;
  auto run = runner.run(request("go"));
  ASSERT_TRUE(run.has_value());
  (void)drain(*run);
  EXPECT_EQ(executed, 0);
  EXPECT_EQ(provider->calls(), 1u);
  EXPECT_TRUE(capture.contains(Level::Info, "CLI provider handled tools via MCP"));
  EXPECT_FALSE(capture.contains(Level::Info, "agentic loop complete"));
  const auto messages = stored();
  // The user message and the assistant message; no tool messages are written because the runner
  // has no results of its own.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].metadata,
            R"({"contentBlocks":[{"toolCallIndex":0,"type":"tool"},{"toolCallIndex":1,"type":"tool"}]})");
}

// The limit counts passes over the model. The single pass still runs its tool and stores the
// result, and the run then ends with Done instead of sending the result back.
TEST_F(RunnerTools, IterationLimitOfOneStoresResultsWithoutAnotherModelCall) {
  registry_->register_tool(std::make_shared<FakeTool>(
      "t", [](const nlohmann::json&, std::stop_token) { return tools::ToolResult::ok("x"); }));
  auto provider = std::make_shared<ScriptedProvider>();
  provider->add(events({tool_call("a", "t"), StreamEvent::done()}));
  const Runner runner = make_runner({provider});
  RunRequest r = request("go");
  r.max_iterations = 1;
  auto run = runner.run(std::move(r));
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(kinds(drain(*run)),
            (std::vector{StreamEventKind::ToolCall, StreamEventKind::ToolResult, StreamEventKind::Done}));
  EXPECT_EQ(provider->calls(), 1u);
  // User, assistant and tool message, with no closing answer.
  EXPECT_EQ(stored().size(), 3u);
}

// The fields set on the request must reach the tool unchanged in its context, including a
// permission that is false and a grant that denies.
TEST_F(RunnerTools, ToolCallsCarryTheRunsContext) {
  auto tool = std::make_shared<FakeTool>(
      "t", [](const nlohmann::json&, std::stop_token) { return tools::ToolResult::ok("x"); });
  registry_->register_tool(tool);
  auto provider = std::make_shared<ScriptedProvider>();
  provider->add(events({tool_call("a", "t"), StreamEvent::done()}));
  provider->add(reply_text("ok"));
  const Runner runner = make_runner({provider});
  RunRequest r = request("go", "web:dm:42");
  r.user_id = "u1";
  r.origin = tools::Origin::System;
  r.permissions = std::map<std::string, bool>{{"web", false}};
  r.resource_grants = std::map<std::string, std::string>{{"screen", "deny"}};
  auto run = runner.run(std::move(r));
  ASSERT_TRUE(run.has_value());
  (void)drain(*run);
  const auto contexts = tool->contexts();
  ASSERT_EQ(contexts.size(), 1u);
  EXPECT_EQ(contexts[0].session_key, "web:dm:42");
  // The id is assigned while the run is set up, so the test can only require that there is one.
  EXPECT_FALSE(contexts[0].session_id.empty());
  EXPECT_EQ(contexts[0].user_id, "u1");
  EXPECT_EQ(contexts[0].origin, tools::Origin::System);
  EXPECT_EQ(contexts[0].permissions, (std::map<std::string, bool>{{"web", false}}));
  EXPECT_EQ(contexts[0].resource_grants, (std::map<std::string, std::string>{{"screen", "deny"}}));
}

}  // namespace
}  // namespace vexo::agent
