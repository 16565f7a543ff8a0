// Runs of the agent runner end to end: events, storage, retries, cancellation and tool execution.
#include "agent/runner.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "agent/runner_harness.hpp"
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
using test_support::kinds;
using test_support::reply_text;
using test_support::ScriptedProvider;
using test_support::tool_call;

using RunnerRun = test_support::RunnerTest;

// Two runs on one session. Of the six events in the first stream five come out: the rate limit
// report is not forwarded. The text pieces "Hel" and "lo" are stored joined as "Hello", and the
// thinking between them stays out of the stored content.
TEST_F(RunnerRun, TextConversationForwardsEventsStoresTheReplyAndReloadsItNextRun) {
  auto provider = std::make_shared<ScriptedProvider>();
  ai::TokenUsage usage;
  usage.input_tokens = 12;
  ai::RateLimitInfo limits;
  limits.requests_remaining = 40;
  provider->add(events({StreamEvent::text_delta("Hel"), StreamEvent::thinking("hmm"), StreamEvent::text_delta("lo"),
                        StreamEvent::usage_event(usage), StreamEvent::rate_limit_event(limits),
                        StreamEvent::done(std::map<std::string, std::string>{{"k", "v"}})}));
  provider->add(reply_text("Fine."));
  const Runner runner = make_runner({provider});

  auto first = runner.run(request("hi"));
  ASSERT_TRUE(first.has_value()) << first.error().message();
  const auto got = drain(*first);
  // Compared with ASSERT because the checks below index got[0] to got[3] and dereference the
  // usage.
  ASSERT_EQ(kinds(got), (std::vector{StreamEventKind::Text, StreamEventKind::Thinking, StreamEventKind::Text,
                                     StreamEventKind::Usage, StreamEventKind::Done}));
  EXPECT_EQ(got[0].text, "Hel");
  EXPECT_EQ(got[1].text, "hmm");
  EXPECT_EQ(got[2].text, "lo");
  EXPECT_EQ(got[3].usage->input_tokens, 12);

  auto second = runner.run(request("and now?"));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(kinds(drain(*second)), (std::vector{StreamEventKind::Text, StreamEventKind::Done}));

  // Both runs used the default key of request(), so the four messages belong to one session, in
  // the order they were written.
  const auto messages = stored();
  ASSERT_EQ(messages.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"user", "hi"}, {"assistant", "Hello"}, {"user", "and now?"}, {"assistant", "Fine."}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(messages[i].role, expected[i].first);
    EXPECT_EQ(messages[i].content, expected[i].second);
  }
  EXPECT_FALSE(messages[1].metadata.has_value());  // one text block: no layout stored

  const auto requests = provider->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The three messages are "hi", "Hello" and "and now?". The reply "Fine." is stored only after
  // this request was answered.
  ASSERT_EQ(requests[1].messages.size(), 3u);  // the second run sees the first run's reply
  EXPECT_EQ(requests[1].messages[1].role, "assistant");
  EXPECT_EQ(requests[1].messages[1].content, "Hello");
  // The request helper sets neither temperature nor token limit, so these are the values a run
  // falls back to.
  EXPECT_EQ(requests[0].temperature, 0.7);
  EXPECT_EQ(requests[0].max_tokens, 4096);
  // Metadata comes from a Done event, and none had arrived when the first request was sent.
  EXPECT_FALSE(requests[0].metadata.has_value());
  // The static part has to be an exact prefix of the full prompt; text that differs between
  // requests may only follow it.
  EXPECT_TRUE(requests[0].system.starts_with(requests[0].static_system));
  EXPECT_NE(requests[0].system.find("OS: Linux (x86_64)"), std::string::npos);

  // The record is shared with the run's thread, so it is read under its own mutex.
  std::lock_guard lock(current_run_->mutex);
  EXPECT_EQ(current_run_->session_key, "test-session");
  EXPECT_FALSE(current_run_->session_id.empty());
}

// With on_event set, the events go to the callback and the channel carries none of them. The
// channel still closes at the end, which is what lets drain wait for the run.
TEST_F(RunnerRun, AnObserverTakesEveryEventOnTheRunsThreadAndTheChannelOnlyEnds) {
  auto provider = std::make_shared<ScriptedProvider>();
  provider->add(events({StreamEvent::text_delta("Hel"), StreamEvent::thinking("hmm"), StreamEvent::text_delta("lo"),
                        StreamEvent::done()}));
  const Runner runner = make_runner({provider});
  std::mutex mutex;
  std::vector<StreamEvent> observed;
  std::set<std::thread::id> threads;
  auto with_observer = request("hi");
  // The callback holds references to locals of this test. They stay valid because drain waits for
  // the channel to close before the test goes on to leave their scope.
  with_observer.on_event = [&](StreamEvent event) {
    const std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
    observed.push_back(std::move(event));
  };

  auto run = runner.run(std::move(with_observer));
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_TRUE(drain(*run).empty());

  // The channel closed after the last event was handed over.
  const std::lock_guard lock(mutex);
  ASSERT_EQ(kinds(observed), (std::vector{StreamEventKind::Text, StreamEventKind::Thinking, StreamEventKind::Text,
                                          StreamEventKind::Done}));
  EXPECT_EQ(observed[0].text + observed[2].text, "Hello");
  // The set drops repeated ids, so a size of 1 means that all events came from one thread; the
  // next line shows that it is not the test's own.
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
  ASSERT_EQ(stored().size(), 2u);
  EXPECT_EQ(stored()[1].content, "Hello");
}

// The refusal is the error of run() itself, so there is no channel to drain. No session row for
// "fresh-key" may be left behind.
TEST_F(RunnerRun, RefusesWithoutProvidersBeforeTouchingTheSession) {
  const Runner runner = make_runner({});
  auto events = runner.run(request("hi", "fresh-key"));
  ASSERT_FALSE(events.has_value());
  EXPECT_EQ(events.error().message(),
            "request error: No AI providers configured. Add API keys in Settings > Providers.");
  // A failed query becomes -1, so it can't pass for the expected count of 0.
  EXPECT_EQ(db_.int64("SELECT COUNT(*) FROM sessions").value_or(-1), 0);
}

// The table goes away after the runner is built, so creating the session still succeeds and
// storing the user message is the first step to fail. The run is refused before the provider is
// called, and the session row stays.
TEST_F(RunnerRun, StoreFailureRefusesTheRunAndKeepsTheSession) {
  auto provider = std::make_shared<ScriptedProvider>();
  const Runner runner = make_runner({provider});
  ASSERT_EQ(db_.batch("DROP TABLE chat_messages"), "");
  auto events = runner.run(request("hi", "kept"));
  ASSERT_FALSE(events.has_value());
  // Only the prefix is fixed, since the rest is the database's own wording.
  EXPECT_TRUE(events.error().message().starts_with("request error: failed to store message: database error: "))
      << events.error().message();
  EXPECT_EQ(db_.int64("SELECT COUNT(*) FROM sessions WHERE name = 'kept'").value_or(-1), 1);
  EXPECT_EQ(provider->calls(), 0u);
}

// Unlike the refusals above, run() succeeds here and the failure arrives as events: an Error
// followed by Done. The provider is not called because there is no message to send.
TEST_F(RunnerRun, EmptySessionEndsWithAgentErrorThenDone) {
  auto provider = std::make_shared<ScriptedProvider>();
  const Runner runner = make_runner({provider});
  auto events = runner.run(request("", ""));  // "default" session, nothing stored
  ASSERT_TRUE(events.has_value());
  const auto got = drain(*events);
  ASSERT_EQ(kinds(got), (std::vector{StreamEventKind::Error, StreamEventKind::Done}));
  // The text is checked from both ends because the session id between them is different for each
  // new session. The ending also shows that an empty key became "default".
  EXPECT_TRUE(got[0].error->starts_with("Agent error: No messages in session (session_id=")) << *got[0].error;
  EXPECT_TRUE(got[0].error->ends_with(", chat_id=default)")) << *got[0].error;
  EXPECT_EQ(provider->calls(), 0u);
}

// Call failures, stream failures and the limits of their retries, with the exact texts that end a run.
struct RetryCase {
  std::string name;
  std::vector<test_support::Script> scripts;
  // Counts the first call as well, so 5 retries mean 6 calls.
  std::size_t expected_calls;
  std::vector<StreamEventKind> expected_kinds;
  std::string expected_error;  // of the Error event, when there is one
  // Waits between calls, counted as jumps of the manual clock. Overflow cases expect 0 because
  // their retries follow without a sleep.
  int expected_pauses;
};

// Each class has its own limit. Request errors allow 10 retries, so the 11th failure ends the run
// after 10 pauses. Rate limits and retryable API errors allow 5, so the 6th ends it. Overflow
// allows 2 and does not pause. Authentication and client errors end the run on the first call. A
// failed call ends with the "Agent error: " prefix, an error inside a stream without it.
TEST_F(RunnerRun, RetriesAndEndingsFollowTheErrorClass) {
  // Gives n copies of a script and then, if wanted, one last answer: repeat(transient, 10, ok)
  // makes 11 scripts, and the run succeeds on the last.
  const auto repeat = [](test_support::Script script, int n, std::optional<test_support::Script> then = {}) {
    std::vector<test_support::Script> out(n, script);
    if (then) out.push_back(*then);
    return out;
  };
  const auto transient = fail(ProviderError::request("connection refused"));
  const auto ok = reply_text("ok");
  // An Error event whose text is not set at all, as opposed to the empty text in the last case.
  // Neither may be taken for a normal end of the stream.
  StreamEvent bare_error;
  bare_error.kind = StreamEventKind::Error;
  const std::vector<RetryCase> cases = {
      {"auth is fatal",
       {fail(ProviderError::auth("bad key"))},
       1,
       {StreamEventKind::Error, StreamEventKind::Done},
       "Agent error: Provider error: authentication error: bad key",
       0},
      {"api client error is fatal",
       {fail(ProviderError::api("invalid_request", "bad field", false))},
       1,
       {StreamEventKind::Error, StreamEventKind::Done},
       "Agent error: Provider error: bad field",
       0},
      {"10 transient still retry",
       repeat(transient, 10, ok),
       11,
       {StreamEventKind::Text, StreamEventKind::Done},
       "",
       10},
      {"11th transient ends",
       repeat(transient, 11),
       11,
       {StreamEventKind::Error, StreamEventKind::Done},
       "Agent error: Too many transient errors: request error: connection refused",
       10},
      {"5 rate limits still retry",
       repeat(fail(ProviderError::rate_limit()), 5, ok),
       6,
       {StreamEventKind::Text, StreamEventKind::Done},
       "",
       5},
      {"6th rate limit ends",
       repeat(fail(ProviderError::rate_limit()), 6),
       6,
       {StreamEventKind::Error, StreamEventKind::Done},
       "Agent error: Service temporarily unavailable after 5 retries: rate limit exceeded",
       5},
      {"server api error is retryable",
       repeat(fail(ProviderError::api("overloaded", "busy", true)), 6),
       6,
       {StreamEventKind::Error, StreamEventKind::Done},
       "Agent error: Service temporarily unavailable after 5 retries: busy",
       5},
      {"overflow retries at once",
       repeat(fail(ProviderError::context_overflow()), 2, ok),
       3,
       {StreamEventKind::Text, StreamEventKind::Done},
       "",
       0},
      {"third overflow ends the run",
       repeat(fail(ProviderError::context_overflow()), 3),
       3,
       {StreamEventKind::Error, StreamEventKind::Done},
       "Agent error: context overflow",
       0},
      {"api overflow by message",
       repeat(fail(ProviderError::api("x", "context window exceeded", false)), 3),
       3,
       {StreamEventKind::Error, StreamEventKind::Done},
       "Agent error: context overflow",
       0},
      {"stream errors leave the loop with an event",
       repeat(events({StreamEvent::error_event("boom")}), 6),
       6,
       {StreamEventKind::Error, StreamEventKind::Done},
       "Service temporarily unavailable after 5 retries: boom",
       5},
      {"stream error after text: text forwarded, retried",
       {events({StreamEvent::text_delta("par"), StreamEvent::error_event("boom")}), ok},
       2,
       {StreamEventKind::Text, StreamEventKind::Text, StreamEventKind::Done},
       "",
       1},
      {"error event without text is a failure",
       {events({bare_error}), ok},
       2,
       {StreamEventKind::Text, StreamEventKind::Done},
       "",
       1},
      {"error event with empty text is a failure",
       {events({StreamEvent::error_event("")}), ok},
       2,
       {StreamEventKind::Text, StreamEventKind::Done},
       "",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto provider = std::make_shared<ScriptedProvider>();
    // A call beyond the list gets the provider's "no script left" request error, which is
    // retryable, so a run that calls too often shows up in the call count below.
    for (const auto& s : c.scripts) provider->add(s);
    const Runner runner = make_runner({provider});
    // The counter belongs to the fixture and would otherwise carry the pauses of earlier cases
    // into this one.
    clock_jumps_ = 0;
    // Each case has its own session; the message count below relies on it starting empty.
    auto run = runner.run(request("hi", "retry-" + c.name));
    ASSERT_TRUE(run.has_value());
    const auto got = drain(*run);
    EXPECT_EQ(provider->calls(), c.expected_calls);
    EXPECT_EQ(kinds(got), c.expected_kinds);
    // The Error comes just before the final Done, so it is second from the end. The size check
    // matters because size() - 2 is unsigned and would wrap round for a shorter list.
    if (!c.expected_error.empty()) {
      ASSERT_GE(got.size(), 2u);
      EXPECT_EQ(got[got.size() - 2].error.value_or(""), c.expected_error);
    }
    // drain jumps once for each sleep it finds, and only over sleeps of at most 10 s, so a longer
    // retry pause would leave the run waiting until drain gives up.
    EXPECT_EQ(clock_jumps_, c.expected_pauses);
    const auto messages = stored("retry-" + c.name);
    const bool succeeded = c.expected_error.empty();
    ASSERT_EQ(messages.size(), succeeded ? 2u : 1u);  // a failed turn stores nothing of its reply
    if (succeeded) {
      // In the case with an error after text, "par" was already forwarded to the reader, but only
      // the reply of the successful attempt is stored.
      EXPECT_EQ(messages[1].content, "ok");
    }
  }
}

// A provider that refuses the call for its rate (an HTTP 429 answer: no stream ever starts) slows the other
// runs down just as a rate limit reported inside a stream does; other failures leave the permits alone.
TEST_F(RunnerRun, EveryRateLimitedCallLowersTheConcurrentModelCalls) {
  // Each case fails once and then succeeds, so the runs look alike from outside, with two calls
  // each. They differ only in what the failure did to the permits.
  struct Case {
    std::string name;
    test_support::Script failure;
    bool lowers;
  };
  // A rate limit is recognised in three forms: the error class, the code of an API error, and the
  // text of an error event inside a stream. The overload case is retryable too, which shows that
  // being retried is not enough to lower the permits.
  const std::vector<Case> cases = {
      {"429 answer", fail(ProviderError::rate_limit()), true},
      {"api error coded as rate limit", fail(ProviderError::api("rate_limit_error", "slow down", true)), true},
      {"rate limit inside the stream", events({StreamEvent::error_event("429 Too Many Requests")}), true},
      {"server overload", fail(ProviderError::api("overloaded", "busy", true)), false},
      {"network failure", fail(ProviderError::request("connection refused")), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A lowered limit would carry over into the next case, so each gets a new controller. It has
    // to be in place before make_runner, which puts the fixture's current pointer into the
    // services.
    concurrency_ = std::make_shared<orchestration::ConcurrencyController>(
        orchestration::ConcurrencyOptions{.hardware_threads = 4, .probe = {}, .clock = &clock_, .run_probe = false});
    auto provider = std::make_shared<ScriptedProvider>();
    provider->add(c.failure);
    provider->add(reply_text("ok"));
    const Runner runner = make_runner({provider});
    auto run = runner.run(request("hi", "rate-" + c.name));
    ASSERT_TRUE(run.has_value());
    (void)drain(*run);
    EXPECT_EQ(provider->calls(), 2u);
    if (c.lowers) {
      // Read after the retry pause and the successful second call, so the lower value must outlast
      // both. Only the direction is checked, not the amount.
      EXPECT_LT(concurrency_->effective(), concurrency_->initial());
    } else {
      EXPECT_EQ(concurrency_->effective(), concurrency_->initial());
    }
  }
}

// Which provider a pass uses: the one the selected model names, else the rotation, which moves on at every
// retry pause when there are at least two providers. A model of a provider that is not loaded is not passed on
// to the provider the rotation picked: that one uses its own model.
TEST_F(RunnerRun, ProviderChoiceFollowsTheModelOrTheRotation) {
  // Each provider has two rate limits and then a reply. In rotation the failures use up both
  // pairs, a, b, a, b, and the fifth call reaches a's reply. With a provider named, b fails twice
  // and answers on its third call.
  struct Case {
    std::string model;
    std::vector<std::string> expected_order;
    // The provider part is cut off: "b/some-model" is sent as "some-model". A name without a slash
    // goes unchanged to whichever provider is next.
    std::string expected_model;  // in every request of the run
  };
  const std::vector<Case> cases = {
      {"", {"a", "b", "a", "b", "a"}, ""},
      {"b/some-model", {"b", "b", "b"}, "some-model"},
      {"zzz/unknown", {"a", "b", "a", "b", "a"}, ""},
      {"bare-model", {"a", "b", "a", "b", "a"}, "bare-model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    auto a = std::make_shared<ScriptedProvider>("a");
    auto b = std::make_shared<ScriptedProvider>("b");
    // The list copies the shared pointers, not the providers, so the scripts reach the same
    // objects the runner will use.
    for (auto& p : {a, b}) {
      p->add(fail(ProviderError::rate_limit()));
      p->add(fail(ProviderError::rate_limit()));
      p->add(reply_text("ok"));
    }
    // Both providers write to one journal, because their separate request lists could not show the
    // order of calls between them.
    auto journal = std::make_shared<test_support::Journal>();
    a->set_journal(journal);
    b->set_journal(journal);
    const Runner runner = make_runner({a, b});
    RunRequest r = request("hi", "rotation-" + c.model);
    r.model_override = c.model;
    auto run = runner.run(std::move(r));
    ASSERT_TRUE(run.has_value());
    (void)drain(*run);
    EXPECT_EQ(journal->entries(), c.expected_order);
    for (const auto& provider : {a, b}) {
      // A provider that was passed over has no requests, so for "b/some-model" this loop checks b
      // alone.
      for (const auto& sent : provider->requests()) EXPECT_EQ(sent.model, c.expected_model);
    }
  }
}

// The tool call forces a second request within the same run. The first request has no metadata
// yet; the second must carry what the Done event of the first reply brought.
TEST_F(RunnerRun, DoneMetadataTravelsWithLaterRequestsOfTheRun) {
  auto provider = std::make_shared<ScriptedProvider>();
  // Registered before the runner is built, since a runner offers the tools known by then.
  registry_->register_tool(std::make_shared<test_support::FakeTool>(
      "echo", [](const nlohmann::json&, std::stop_token) { return tools::ToolResult::ok("echoed"); }));
  provider->add(events({tool_call("c1", "echo"), StreamEvent::done(std::map<std::string, std::string>{{"r", "1"}})}));
  provider->add(reply_text("done"));
  const Runner runner = make_runner({provider});
  auto run = runner.run(request("go"));
  ASSERT_TRUE(run.has_value());
  (void)drain(*run);
  const auto requests = provider->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].metadata.has_value());
  EXPECT_EQ(requests[1].metadata, (std::map<std::string, std::string>{{"r", "1"}}));
}

}  // namespace
}  // namespace vexo::agent

namespace vexo::agent {
namespace {

// What the fields of a run request do to the request the provider receives.
TEST_F(RunnerRun, RequestFieldsShapeTheModelRequest) {
  // edit changes one aspect of an otherwise plain run request, and check looks at the single
  // request the provider received for it.
  struct Case {
    std::string name;
    std::function<void(RunRequest&)> edit;
    std::function<void(const ai::ChatRequest&)> check;
  };
  const std::vector<Case> cases = {
      {"personality goes first", [](RunRequest& r) { r.personality = "Be terse."; },
       [](const ai::ChatRequest& q) {
         // The personality stands in front of both the full and the static prompt, separated from
         // the rest by a blank line.
         EXPECT_TRUE(q.system.starts_with("Be terse.\n\n")) << q.system.substr(0, 80);
         EXPECT_TRUE(q.static_system.starts_with("Be terse.\n\n"));
       }},
      {"system override replaces the built prompt", [](RunRequest& r) { r.system = "You are a test."; },
       [](const ai::ChatRequest& q) {
         // The override is the whole static part, but the full prompt still goes on after it, so
         // the text added for each request is not lost.
         EXPECT_EQ(q.static_system, "You are a test.");
         EXPECT_TRUE(q.system.starts_with("You are a test.\n\n"));
       }},
      {"role persona names the agent and replaces the identity", [](RunRequest& r) { r.role_id = "r1"; },
       [](const ai::ChatRequest& q) { EXPECT_NE(q.static_system.find("ROLE PROMPT of Ada"), std::string::npos); }},
      {"model preference names the provider and the model",
       [](RunRequest& r) { r.model_preference = "scripted/pref-model"; },
       [](const ai::ChatRequest& q) { EXPECT_EQ(q.model, "pref-model"); }},
      {"model override wins over the preference",
       [](RunRequest& r) {
         // Both names point to the same provider, so the model name alone tells which of the two
         // was used.
         r.model_override = "scripted/over";
         r.model_preference = "scripted/pref-model";
       },
       [](const ai::ChatRequest& q) { EXPECT_EQ(q.model, "over"); }},
      {"images of the user message reach the provider",
       [](RunRequest& r) {
         r.images = {{"image/png", "AAAA"}};
       },
       [](const ai::ChatRequest& q) {
         // Inside a lambda ASSERT leaves only the lambda. That is enough to protect the
         // dereference below, and the test then moves on to the next case.
         ASSERT_TRUE(q.messages.front().images.has_value());
         EXPECT_EQ(q.messages.front().images->front().data, "AAAA");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto provider = std::make_shared<ScriptedProvider>();
    provider->add(reply_text("ok"));
    const Runner runner = make_runner({provider});
    // Added through the shared role list after the runner is built. The placeholder is filled with
    // the role's name, so the prompt reads "ROLE PROMPT of Ada". The role exists in every case,
    // but only the one that sets role_id asks for it.
    runner.services().roles->roles["r1"] = RoleEntry{"r1", "Ada", "ROLE PROMPT of {agent_name}", {}};
    // A new session for each case keeps this run's user message at the front of the request, where
    // the image check looks for it.
    RunRequest r = request("hello", "shape-" + c.name);
    c.edit(r);
    auto run = runner.run(std::move(r));
    ASSERT_TRUE(run.has_value());
    (void)drain(*run);
    // Stops the test before front() is called on an empty list.
    ASSERT_EQ(provider->calls(), 1u);
    c.check(provider->requests().front());
  }
}

}  // namespace
}  // namespace vexo::agent
