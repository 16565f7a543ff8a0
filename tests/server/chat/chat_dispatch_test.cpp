/*
 * Runs chat requests through dispatch() against fake providers and checks what comes out: the JSON
 * events for the UI, the replies sent to a comm plugin, log records, stored message metadata and
 * the gateway quota. Scripted providers play fixed event lists, one per model call, while gated
 * ones let a test push events into an open stream and so stop a run halfway. The manual dispatch
 * clock decides when text is flushed and how old a run is. events_until() consumes what it reads,
 * so a later call on the same session sees just the events after the previous stop. The last two
 * tests work on ActiveRuns alone, the table that links a session to the stop source of its current
 * run.
 */
#include "server/chat/chat_dispatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "common/log.hpp"
#include "server/chat/chat_dispatch_harness.hpp"

namespace vexo::server::chat_dispatch {
namespace {

using namespace std::chrono_literals;
using agent::test_support::events;
using agent::test_support::FakeTool;
using agent::test_support::reply_text;
using agent::test_support::ScriptedProvider;
using agent::test_support::tool_call;
using ai::StreamEvent;
using test_support::ChatDispatchTest;
using test_support::GatedProvider;
using Frames = std::vector<std::pair<std::string, std::string>>;

// The result is captured by value, so repeated calls give the same answer whatever the input, and
// the stop token is ignored.
std::shared_ptr<FakeTool> answering_tool(std::string name, tools::ToolResult result) {
  return std::make_shared<FakeTool>(std::move(name),
                                    [result](const nlohmann::json&, std::stop_token) { return result; });
}

// Covers the mapping from runner events to chat events over two tool rounds and a final text
// reply, one tool succeeding and the other returning an error.
TEST_F(ChatDispatchTest, RunnerEventsBecomeChatEventsInTheRunnersOrder) {
  registry_->register_tool(answering_tool("fetch", tools::ToolResult::ok("page text")));
  registry_->register_tool(answering_tool("wipe", tools::ToolResult::error("permission denied")));
  // These two events carry a kind but no payload. The expected list has a single usage event and
  // no tool_start for the bare call, so such events must produce nothing.
  StreamEvent bare_usage;
  bare_usage.kind = ai::StreamEventKind::Usage;
  StreamEvent bare_call;
  bare_call.kind = ai::StreamEventKind::ToolCall;
  auto provider = std::make_shared<ScriptedProvider>();
  // Each script answers one model call. The first two end in a tool call, so the runner asks the
  // provider again with the result; the third holds only text and ends the run.
  provider->add(events({StreamEvent::thinking("plan"), StreamEvent::text_delta("Hel"),
                        StreamEvent::usage_event({.input_tokens = 3, .output_tokens = 5}), bare_usage, bare_call,
                        tool_call("c1", "fetch", {{"url", "x"}}), StreamEvent::done()}));
  provider->add(events({tool_call("c2", "wipe"), StreamEvent::done()}));
  provider->add(events({StreamEvent::text_delta("lo"), StreamEvent::done()}));
  use_providers({provider});

  // The null argument means that no ActiveRuns table takes part, so this run can't be cancelled by
  // its session.
  dispatch(state_, chat("s1", "go"), nullptr, dispatch_clock_);

  // The batching clock stands still, so all text is pending until the end of the run.
  const Frames expected = {
      {"chat_created", R"({"channel":"web","role_id":"","session_id":"s1"})"},
      {"thinking", R"({"content":"plan","role_id":"","session_id":"s1"})"},
      {"usage", R"({"input_tokens":3,"output_tokens":5,"session_id":"s1"})"},
      {"tool_start", R"({"input":{"url":"x"},"role_id":"","session_id":"s1","tool":"fetch","tool_id":"c1"})"},
      {"tool_result",
       R"({"is_error":false,"result":"page text","role_id":"","session_id":"s1","tool_id":"c1","tool_name":"fetch"})"},
      {"tool_start", R"({"input":{},"role_id":"","session_id":"s1","tool":"wipe","tool_id":"c2"})"},
      {"tool_result",
       R"({"is_error":true,"result":"permission denied","role_id":"","session_id":"s1","tool_id":"c2","tool_name":"wipe"})"},
      {"chat_stream", R"({"content":"Hello","role_id":"","session_id":"s1"})"},
      {"chat_complete", R"({"role_id":"","session_id":"s1"})"},
  };
  // Payloads are compared as text, which works because nlohmann::json writes object keys in sorted
  // order. "Hel" from the first stream and "lo" from the third arrive as one "Hello" after the
  // tool events, since text stays in the batch across model calls.
  EXPECT_EQ(frames(events_until("chat_complete", "s1")), expected);
}

// The first model call succeeds with text and a tool call, and the second fails. The text already
// received must still reach the UI, and chat_complete must still close the run.
TEST_F(ChatDispatchTest, ARunnerErrorIsShownAndTheRunStillCompletes) {
  registry_->register_tool(answering_tool("fetch", tools::ToolResult::ok("page text")));
  auto provider = std::make_shared<ScriptedProvider>();
  // "Checking" is still in the batch when the next call fails, as the clock does not move. That is
  // why chat_error comes before chat_stream in the checks below.
  provider->add(events({StreamEvent::text_delta("Checking"), tool_call("c1", "fetch"), StreamEvent::done()}));
  provider->add(agent::test_support::fail(ai::ProviderError::api("400", "bad request", false)));
  use_providers({provider});
  auto request = chat("s2", "go");
  request.role_id = "researcher";

  dispatch(state_, std::move(request), nullptr, dispatch_clock_);

  Frames got = frames(events_until("chat_complete", "s2"));
  // Stops the test on a wrong count, because the lines after it index into the list.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].first, "chat_created");
  EXPECT_EQ(got[1].first, "tool_start");
  EXPECT_EQ(got[2].first, "tool_result");
  EXPECT_EQ(got[3].first, "chat_error");
  // rfind with position 0 tests for a prefix. The wording after "Agent error: " is left open.
  EXPECT_EQ(nlohmann::json::parse(got[3].second)["error"].get<std::string>().rfind("Agent error: ", 0), 0u)
      << got[3].second;
  EXPECT_EQ(got[4],
            Frames::value_type("chat_stream", R"({"content":"Checking","role_id":"researcher","session_id":"s2"})"));
  EXPECT_EQ(got[5], Frames::value_type("chat_complete", R"({"role_id":"researcher","session_id":"s2"})"));
}

// With an empty provider list the run fails before a stream opens. The UI still gets chat_created,
// the error and chat_complete, so a client is not left waiting.
TEST_F(ChatDispatchTest, ARunThatCannotStartReportsTheRequestErrorAndSendsNoReply) {
  use_providers({});
  // An active plugin and a reply target are both in place, so the empty sent() list below comes
  // from the failed run and not from a missing route.
  auto plugin = std::make_shared<test::FakeCommPlugin>();
  comms_->register_plugin(plugin);
  ASSERT_TRUE(comms_->set_active(plugin->name()).has_value());
  auto request = chat("cloud:conv-1", "hello");
  request.lane = "comm";
  request.channel = "corvanet";
  request.origin = tools::Origin::Comm;
  request.comm_reply = CommReplyTarget{.topic = "chat", .conversation_id = "conv-1"};

  dispatch(state_, std::move(request), nullptr, dispatch_clock_);

  const Frames expected = {
      {"chat_created", R"({"channel":"corvanet","role_id":"","session_id":"cloud:conv-1"})"},
      {"chat_error",
       R"({"error":"request error: No AI providers configured. Add API keys in Settings > Providers.","role_id":"","session_id":"cloud:conv-1"})"},
      {"chat_complete", R"({"role_id":"","session_id":"cloud:conv-1"})"},
  };
  EXPECT_EQ(frames(events_until("chat_complete", "cloud:conv-1")), expected);
  // Lets the job end before the checks for absence. A stray event or reply sent after
  // chat_complete would otherwise go unnoticed.
  wait_for_jobs();
  EXPECT_FALSE(hub_receiver_.try_next().has_value());
  EXPECT_TRUE(plugin->sent().empty());
  std::vector<common::log::Record> failures;
  // Filters by level so that records of other levels don't affect the count. Exactly one warning
  // is allowed, and it carries the same error text as the UI event.
  for (const auto& record : dispatch_records()) {
    if (record.level == common::log::Level::Warn) failures.push_back(record);
  }
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].message, "agent run failed");
  ASSERT_EQ(failures[0].fields.size(), 1u);
  EXPECT_EQ(failures[0].fields[0].key, "error");
  EXPECT_EQ(failures[0].fields[0].value,
            "request error: No AI providers configured. Add API keys in Settings > Providers.");
}

// Text is sent once 75 ms have passed since the window began; anything earlier waits. The window
// starts when the stream opens and again at each flush.
TEST_F(ChatDispatchTest, TextIsBatchedIntoOneStreamEventPerWindow) {
  auto provider = std::make_shared<GatedProvider>();
  use_providers({provider});
  dispatch(state_, chat("s3", "go"), nullptr, dispatch_clock_);
  // push() and finish() address a stream by its index, so stream 0 has to be open before the test
  // uses it.
  ASSERT_TRUE(provider->wait_streams(1));
  // The thinking event shows that the stream is open (the window starts there) before time moves.
  provider->push(0, StreamEvent::thinking("t"));
  (void)events_until("thinking", "s3");

  // Exactly 75 ms after the stream opened, so D1 is flushed as soon as it arrives. Waiting for
  // that chat_stream event before going on fixes the start of the next window at 75 ms.
  dispatch_clock_.advance(75ms);
  provider->push(0, StreamEvent::text_delta("D1"));
  const auto first = events_until("chat_stream", "s3");
  EXPECT_EQ(first.back().data["content"], "D1");
  provider->push(0, StreamEvent::text_delta("D2"));
  // The clock now reads 149 ms, 74 ms after the last flush, so neither D2 nor D3 reaches the
  // limit. It doesn't matter whether D2 is handled before or after this step. Both leave together
  // as "D2D3" when the stream finishes.
  dispatch_clock_.advance(74ms);
  provider->push(0, StreamEvent::text_delta("D3"));
  provider->finish(0);

  const Frames expected = {
      {"chat_stream", R"({"content":"D2D3","role_id":"","session_id":"s3"})"},
      {"chat_complete", R"({"role_id":"","session_id":"s3"})"},
  };
  EXPECT_EQ(frames(events_until("chat_complete", "s3")), expected);
}

// A cancelled run has to send its pending text before chat_cancelled, or the UI would lose words
// the model had already produced. chat_complete still follows as the last event.
TEST_F(ChatDispatchTest, CancellingThroughTheRegistryFlushesPendingTextFirst) {
  auto provider = std::make_shared<GatedProvider>();
  use_providers({provider});
  auto runs = std::make_shared<ActiveRuns>();
  dispatch(state_, chat("s4", "go"), runs, dispatch_clock_);
  ASSERT_TRUE(provider->wait_streams(1));
  provider->push(0, StreamEvent::text_delta("partial"));
  provider->push(0, StreamEvent::thinking("t"));
  (void)events_until("thinking", "s4");  // the text before it is pending now

  // The gated stream is never finished here, so the run can end only through this cancel. The true
  // result shows that the session had an entry.
  ASSERT_TRUE(runs->cancel("s4"));

  const Frames expected = {
      {"chat_stream", R"({"content":"partial","role_id":"","session_id":"s4"})"},
      {"chat_cancelled", R"({"role_id":"","session_id":"s4"})"},
      {"chat_complete", R"({"role_id":"","session_id":"s4"})"},
  };
  EXPECT_EQ(frames(events_until("chat_complete", "s4")), expected);
}

// Active lane tasks of "main", once they reach `count` (the job has returned, its guard included).
bool main_lane_settles_at(agent::LaneManager& lanes, std::uint64_t count) {
  // Polls in real time, up to 1000 rounds of 10 ms, so it gives up after about ten seconds. The
  // manual dispatch clock plays no part in this wait.
  for (int i = 0; i < 1000; ++i) {
    for (const auto& row : lanes.stats()) {
      // Needs an exact count with nothing queued, so a job that has not started yet can't pass for
      // one that has ended.
      if (row.name == "main" && row.active == count && row.queued == 0) return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Two runs share session "s5" and overlap. The table holds one entry per session, so the second
// dispatch takes over the entry, and the end of the first run must not remove it.
TEST_F(ChatDispatchTest, ANewerRunOfTheSessionReplacesTheEntryAndOnlyItsOwnEndRemovesIt) {
  auto provider = std::make_shared<GatedProvider>();
  use_providers({provider});
  auto runs = std::make_shared<ActiveRuns>();
  // Taken before the first dispatch while the clock stands still, so it equals the first run's
  // start stamp.
  const auto started = dispatch_clock_.steady_now();

  dispatch(state_, chat("s5", "first"), runs, dispatch_clock_);
  ASSERT_TRUE(provider->wait_streams(1));
  EXPECT_TRUE(runs->contains("s5"));
  // Puts the two start stamps one second apart, which lets the expire() check below tell whose
  // entry is in the table.
  dispatch_clock_.advance(1s);
  dispatch(state_, chat("s5", "second"), runs, dispatch_clock_);
  ASSERT_TRUE(provider->wait_streams(2));

  // The older run is not cancelled by the replacement and ends normally; its end keeps the newer entry.
  provider->push(0, StreamEvent::text_delta("first answer"));
  provider->finish(0);
  const Frames first_end = {
      {"chat_stream", R"({"content":"first answer","role_id":"","session_id":"s5"})"},
      {"chat_complete", R"({"role_id":"","session_id":"s5"})"},
  };
  auto seen = frames(events_until("chat_complete", "s5"));
  // The list also holds earlier events from both dispatches, so only its last two are compared;
  // this guards the iterator arithmetic.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(Frames(seen.end() - 2, seen.end()), first_end);
  // chat_complete can arrive before the job has released its entry. Waiting until one job is left
  // makes sure the first run's release has happened before contains() is checked.
  ASSERT_TRUE(main_lane_settles_at(*lanes_, 1));
  EXPECT_TRUE(runs->contains("s5"));
  // The entry is the newer run's: it is stamped with the second dispatch and cancels that run.
  const auto expired = runs->expire(started + 1s + 10s, 10s);
  // The second run started at 1 s, so at 11 s its age is exactly the 10 s limit, which does not
  // count as expired. The first run's stamp would give 11 s and would be removed.
  EXPECT_TRUE(expired.empty());

  ASSERT_TRUE(runs->cancel("s5"));
  const Frames second_end = {
      {"chat_cancelled", R"({"role_id":"","session_id":"s5"})"},
      {"chat_complete", R"({"role_id":"","session_id":"s5"})"},
  };
  // No text was pushed into the second stream, so no chat_stream event precedes the cancellation.
  EXPECT_EQ(frames(events_until("chat_complete", "s5")), second_end);
  ASSERT_TRUE(main_lane_settles_at(*lanes_, 0));
  EXPECT_FALSE(runs->contains("s5"));
  // Cancelling a session without an entry reports false.
  EXPECT_FALSE(runs->cancel("s5"));
}

// The server shutting down drops the queued job: it sends nothing more, stops the run and leaves no entry.
TEST_F(ChatDispatchTest, ADroppedJobGoesQuietCancelsItsRunAndReleasesItsEntry) {
  auto provider = std::make_shared<GatedProvider>();
  use_providers({provider});
  auto runs = std::make_shared<ActiveRuns>();
  auto request = chat("s6", "go");
  // Copies of a std::stop_source share one stop state, so this copy still shows the cancellation
  // after the request has been moved into dispatch().
  const std::stop_source run_cancel = request.cancel;
  dispatch(state_, std::move(request), runs, dispatch_clock_);
  ASSERT_TRUE(provider->wait_streams(1));
  // This text is pending when the job is dropped. Unlike a cancel through the table, dropping must
  // not flush it.
  provider->push(0, StreamEvent::text_delta("never shown"));
  provider->push(0, StreamEvent::thinking("t"));
  (void)events_until("thinking", "s6");

  // The stream is still open at this point, so the job is cut off in the middle of its run. The
  // checks below need it gone, because they look for things that must not appear.
  wait_for_jobs();

  EXPECT_TRUE(run_cancel.stop_requested());
  EXPECT_FALSE(runs->contains("s6"));
  // One look is enough now that no job is left to send. Neither chat_stream, chat_cancelled nor
  // chat_complete may be waiting.
  auto left = hub_receiver_.try_next();
  EXPECT_FALSE(left.has_value()) << (*left)->type;
}

// Follows the request's fields to the places where they end up: the system prompt sent to the
// provider, the context given to a tool, and the stored user message.
TEST_F(ChatDispatchTest, TheRunCarriesTheRequestAndTheEntityOverridesToTheRunnerAndItsTools) {
  auto fetch = answering_tool("fetch", tools::ToolResult::ok("ok"));
  registry_->register_tool(fetch);
  auto provider = std::make_shared<ScriptedProvider>();
  // The tool call is there so that the fake tool records the context it receives; the second
  // script then ends the run.
  provider->add(events({tool_call("c1", "fetch"), StreamEvent::done()}));
  provider->add(reply_text("done"));
  use_providers({provider});
  auto request = chat("role:r1:web", "look at this");
  request.system = "You are terse.";
  request.user_id = "user-7";
  request.origin = tools::Origin::System;
  request.images = {{.media_type = "image/png", .data = "iVBORw0KGgo="}};
  // The overrides travel in the request's context. The snippet joins the system prompt, while the
  // permissions and grants go to the tools.
  EntityConfig overrides;
  overrides.personality_snippet = "Speak plainly.";
  overrides.permissions = {{"web", true}};
  overrides.resource_grants = {{"screen", "deny"}};
  request.context = overrides;

  dispatch(state_, std::move(request), nullptr, dispatch_clock_);
  (void)events_until("chat_complete", "role:r1:web");

  ASSERT_GE(provider->requests().size(), 1u);
  // The snippet comes first, then a blank line, then the request's own system text. Only the start
  // is compared, so the runner may add more after it.
  EXPECT_EQ(provider->requests()[0].system.rfind("Speak plainly.\n\nYou are terse.", 0), 0u)
      << provider->requests()[0].system;
  ASSERT_EQ(fetch->contexts().size(), 1u);
  const tools::ToolContext context = fetch->contexts()[0];
  EXPECT_EQ(context.session_key, "role:r1:web");
  EXPECT_EQ(context.user_id, "user-7");
  EXPECT_EQ(context.origin, tools::Origin::System);
  EXPECT_EQ(context.permissions, (std::map<std::string, bool>{{"web", true}}));
  EXPECT_EQ(context.resource_grants, (std::map<std::string, std::string>{{"screen", "deny"}}));
  // Images are kept as JSON in the metadata column of the user's message, with the data string
  // unchanged.
  EXPECT_EQ(db_.text("SELECT metadata FROM chat_messages WHERE chat_id = 'role:r1:web' AND role = 'user'"),
            R"({"images":[{"data":"iVBORw0KGgo=","media_type":"image/png"}]})");
}

// The gateway's quota as the runs report it: a report with a limit replaces the whole record (absent counts
// 0, absent resets empty); one without either limit leaves the last record.
TEST_F(ChatDispatchTest, RunsKeepTheLastReportedGatewayQuota) {
  state_.gateway_usage = std::make_shared<GatewayUsageSlot>();
  // The remaining count and the reset text are given only together with a session limit.
  // requests_remaining is set in each report, so the one without limits is not empty and still
  // must not replace the record.
  const auto report = [](std::optional<std::uint64_t> session_limit, std::optional<std::uint64_t> weekly_limit) {
    ai::RateLimitInfo info;
    info.session_limit_tokens = session_limit;
    info.session_remaining_tokens = session_limit ? std::optional<std::uint64_t>(250) : std::nullopt;
    info.session_reset = session_limit ? std::optional<std::string>("in 2h") : std::nullopt;
    info.weekly_limit_tokens = weekly_limit;
    info.requests_remaining = 9;
    return StreamEvent::rate_limit_event(info);
  };
  // One provider serves three runs, and each run uses up one script, so the order of the scripts
  // is the order of the reports.
  auto provider = std::make_shared<ScriptedProvider>();
  provider->add(events({StreamEvent::text_delta("a"), report(1000, std::nullopt), StreamEvent::done()}));
  provider->add(events({StreamEvent::text_delta("b"), report(std::nullopt, std::nullopt), StreamEvent::done()}));
  provider->add(events({StreamEvent::text_delta("c"), report(std::nullopt, 7000), StreamEvent::done()}));
  use_providers({provider});

  const GatewayUsage session_only{.session_limit = 1000, .session_remaining = 250, .session_reset = "in 2h"};
  // Run 0 stores the session values. Run 1 reports no limit and leaves them. Run 2 reports only a
  // weekly limit of 7000, which also clears the session's 1000, 250 and "in 2h" instead of merging
  // with them.
  const std::optional<GatewayUsage> expected[] = {session_only, session_only, GatewayUsage{.weekly_limit = 7000}};
  // Each run gets its own session, so events_until() can wait for the right chat_complete before
  // the slot is read.
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const std::string session = "q" + std::to_string(i);
    dispatch(state_, chat(session, "go"), nullptr, dispatch_clock_);
    events_until("chat_complete", session);
    EXPECT_EQ(state_.gateway_usage->get(), expected[i]) << "after run " << i;
  }
}

// Runs a table of cloud chats and compares three outcomes for each: the text streamed to the UI,
// the reply handed to the plugin, and the warning logged when that reply can't be sent.
TEST_F(ChatDispatchTest, ACloudChatGetsTheStoredAnswerBack) {
  // None still registers a plugin but never makes it active; Disconnected makes it active without
  // a connection. The two give different errors.
  enum class Plugin { None, Connected, Disconnected };
  struct Case {
    const char* name;
    std::string conversation;
    Plugin plugin;
    std::vector<agent::test_support::Script> scripts;
    std::string ui_text;                    // what the UI streamed
    std::optional<std::string> reply;       // what the cloud gets
    std::optional<std::string> warn_error;  // a "failed to send comm reply" record
  };
  std::vector<Case> cases;
  // The first attempt breaks off after "Draft " and the runner tries again with the second script.
  // The UI stream keeps the text of both attempts, but the cloud gets only the final answer.
  cases.push_back({"answer after a failed attempt",
                   "conv-1",
                   Plugin::Connected,
                   {events({StreamEvent::text_delta("Draft "), StreamEvent::error_event("connection reset")}),
                    reply_text("Final answer")},
                   "Draft Final answer",
                   "Final answer",
                   std::nullopt});
  // The same conversation again: only this run's answer goes back, not the stored history.
  cases.push_back({"next message of the conversation",
                   "conv-1",
                   Plugin::Connected,
                   {reply_text("Again")},
                   "Again",
                   "Again",
                   std::nullopt});
  // The run ends without answer text, so there is nothing to send. That is not a failure, and no
  // warning is expected.
  cases.push_back({"tool calls only",
                   "conv-2",
                   Plugin::Connected,
                   {events({tool_call("c1", "fetch"), StreamEvent::done()}), events({StreamEvent::done()})},
                   "",
                   std::nullopt,
                   std::nullopt});
  // The run itself succeeds and the UI gets its text. Only the delivery fails, which shows in the
  // log and not in the chat events.
  cases.push_back({"plugin disconnected",
                   "conv-3",
                   Plugin::Disconnected,
                   {reply_text("Lost")},
                   "Lost",
                   std::nullopt,
                   "not connected"});
  cases.push_back(
      {"no plugin", "conv-4", Plugin::None, {reply_text("Nowhere")}, "Nowhere", std::nullopt, "no active plugin"});
  registry_->register_tool(answering_tool("fetch", tools::ToolResult::ok("ok")));

  // Collects the reply ids across the cases. Two cases send a reply, so two distinct entries at
  // the end prove that the ids differ, even within one conversation.
  std::set<std::string> reply_ids;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto provider = std::make_shared<ScriptedProvider>();
    // The scripts are moved out of the case, which is why the loop takes it by non-const
    // reference.
    for (auto& script : c.scripts) provider->add(std::move(script));
    use_providers({provider});
    auto plugin = std::make_shared<test::FakeCommPlugin>(c.plugin == Plugin::Connected);
    // A fresh manager per case: a plugin once made active stays active.
    state_.comms = std::make_shared<comm::CommManager>();
    state_.comms->register_plugin(plugin);
    if (c.plugin != Plugin::None) {
      ASSERT_TRUE(state_.comms->set_active(plugin->name()).has_value());
    }
    const std::string session = "cloud:" + c.conversation;
    auto request = chat(session, "question");
    request.lane = "comm";
    request.channel = "corvanet";
    request.origin = tools::Origin::Comm;
    request.comm_reply = CommReplyTarget{.topic = "agent_space", .conversation_id = c.conversation};
    // The log grows from case to case, so this count marks where the records of the current case
    // begin.
    const std::size_t logged_before = log_.records().size();

    dispatch(state_, std::move(request), nullptr, dispatch_clock_);
    // Joins the stream events, so the check doesn't depend on how the text was split into batches.
    std::string streamed;
    for (const auto& event : events_until("chat_complete", session)) {
      if (event.type == "chat_stream") streamed += event.data["content"].get<std::string>();
    }

    EXPECT_EQ(streamed, c.ui_text);
    // Read straight after chat_complete without waiting for the job, so the reply has to be sent
    // before that event.
    const auto sent = plugin->sent();
    if (c.reply) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].content, *c.reply);
      EXPECT_EQ(sent[0].topic, "agent_space");
      EXPECT_EQ(sent[0].conversation_id, c.conversation);
      EXPECT_EQ(sent[0].from, "");
      EXPECT_EQ(sent[0].to, "");
      EXPECT_EQ(sent[0].kind, comm::CommMessageType::Message);
      // Expects a lowercase version 4 UUID: the third group starts with 4 and the fourth with 8,
      // 9, a or b.
      EXPECT_TRUE(std::regex_match(sent[0].id,
                                   std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
          << sent[0].id;
      reply_ids.insert(sent[0].id);
    } else {
      EXPECT_TRUE(sent.empty());
    }
    std::vector<std::string> warned;
    for (const auto& record : dispatch_records(logged_before)) {
      if (record.message == "failed to send comm reply") warned.push_back(record.fields.at(0).value);
    }
    // Compares the whole list, so a case without an expected error also fails on an unexpected
    // warning, and a repeated warning fails too.
    EXPECT_EQ(warned, c.warn_error ? std::vector<std::string>{*c.warn_error} : std::vector<std::string>{});
    // Neither the question nor the answer is written to the log.
    for (const auto& record : dispatch_records(logged_before)) {
      for (const auto& field : record.fields) {
        EXPECT_EQ(field.value.find("question"), std::string::npos) << record.message;
        if (c.reply) {
          EXPECT_EQ(field.value.find(*c.reply), std::string::npos) << record.message;
        }
      }
    }
  }
  EXPECT_EQ(reply_ids.size(), 2u);
}

// Pins the age limit as strict: an entry goes only when it is older than the limit, and the stop
// source of its run is triggered as it goes.
TEST(ActiveRunsTest, ExpireCancelsAndRemovesOnlyEntriesOlderThanTheLimit) {
  ActiveRuns runs;
  const common::Clock::TimePoint t0{};
  std::stop_source old_run;
  std::stop_source edge_run;
  std::stop_source young_run;
  // The entry holds a copy of the stop source that shares its state, so the local variables show
  // whether a run was told to stop.
  runs.insert("old", {.cancel = old_run, .started = t0});
  runs.insert("edge", {.cancel = edge_run, .started = t0 + 1s});
  runs.insert("young", {.cancel = young_run, .started = t0 + 5s});

  // At 601 s the ages are 601 s for "old", 600 s for "edge" and 596 s for "young". With a limit of
  // 600 s only the first is over it.
  const auto expired = runs.expire(t0 + 601s, 600s);

  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0].first, "old");
  // The second member is the age of the run at the time of the call, not its start.
  EXPECT_EQ(expired[0].second, 601s);
  EXPECT_TRUE(old_run.stop_requested());
  EXPECT_FALSE(edge_run.stop_requested());
  EXPECT_FALSE(young_run.stop_requested());
  EXPECT_FALSE(runs.contains("old"));
  EXPECT_TRUE(runs.contains("edge"));
  EXPECT_TRUE(runs.contains("young"));
}

// A run that ends late must not remove the entry of the run that replaced it, so release() is
// given the stop source of the run that is ending.
TEST(ActiveRunsTest, ReleaseRemovesOnlyTheReleasingRunsEntry) {
  ActiveRuns runs;
  std::stop_source first;
  std::stop_source second;
  runs.insert("s", {.cancel = first, .started = {}});
  // The same key again replaces the entry without stopping the first run, as the check on first
  // below confirms.
  runs.insert("s", {.cancel = second, .started = {}});

  // The entry now belongs to second, so this call has to leave it in place.
  runs.release("s", first);
  ASSERT_TRUE(runs.contains("s"));
  ASSERT_TRUE(runs.cancel("s"));
  EXPECT_FALSE(first.stop_requested());
  EXPECT_TRUE(second.stop_requested());

  runs.release("s", second);
  EXPECT_FALSE(runs.contains("s"));
  runs.release("absent", second);  // nothing to do, no harm
}

}  // namespace
}  // namespace vexo::server::chat_dispatch
