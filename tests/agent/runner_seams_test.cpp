// The services a run hands over to: app hooks through the dispatcher, and memory extraction at the end.
#include <gtest/gtest.h>

#include "agent/run_memory.hpp"
#include "agent/runner_harness.hpp"
#include "pakt/hooks.hpp"

namespace vexo::agent {
namespace {

using ai::StreamEvent;
using test_support::events;
using test_support::FakeTool;
using test_support::reply_text;
using test_support::ScriptedProvider;
using test_support::tool_call;

// An app that answers filters with a fixed reply and records every payload it is handed.
class RecordingApp final : public pakt::HookHandler {
 public:
  // The reply is fixed for the app's lifetime. Tests that subscribe only actions can pass an empty
  // string, because action() never reads it.
  explicit RecordingApp(std::string reply) : reply_(std::move(reply)) {}
  // Records the payload before answering, so calls() shows what was handed over even when the
  // dispatcher's caller ends up ignoring the reply.
  std::expected<pakt::FilterReply, std::string> filter(std::string hook, std::string payload,
                                                       std::stop_token) override {
    record(hook, payload);
    return pakt::FilterReply{reply_, false};
  }
  std::expected<void, std::string> action(std::string hook, std::string payload, std::stop_token) override {
    record(hook, payload);
    return {};
  }
  // Returns a copy made under the lock, so a test may edit it, as the id replacement further down
  // does, without touching the record.
  std::vector<std::pair<std::string, std::string>> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void record(const std::string& hook, const std::string& payload) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(hook, payload);
  }
  const std::string reply_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> calls_;
};

// Each case sends one raw reply through the filter and checks which prompt results. A non-empty
// string under system_prompt, or a one-element array holding one, replaces "base". An empty, null
// or missing value, trailing text, a repeated key and plain text all leave "base" in place.
TEST(DispatcherHooks, PreSendReplyReplacesThePromptOnlyWhenReadable) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"system_prompt":"X","other":1})", "X"},
      {R"(["X"])", "X"},
      {R"({"system_prompt":""})", "base"},
      {R"({"system_prompt":null})", "base"},
      {R"({"other":"X"})", "base"},
      {R"({"system_prompt":"X"} trailing)", "base"},
      {R"({"system_prompt":"X","system_prompt":"Y"})", "base"},
      {"not json", "base"},
  };
  for (const auto& [reply, expected] : cases) {
    // A new dispatcher and app for each case: with a shared dispatcher the filters of earlier
    // cases would still be subscribed, and the call count below would no longer be 1.
    auto dispatcher = std::make_shared<pakt::HookDispatcher>();
    auto app = std::make_shared<RecordingApp>(reply);
    dispatcher->subscribe("message.pre_send", "app", pakt::HookKind::Filter, app);
    DispatcherHooks hooks(dispatcher);
    // Having no value and returning "base" count as the same outcome here; the test fixes the
    // prompt that results, not how an unusable reply is signalled.
    EXPECT_EQ(hooks.pre_send("base", 3).value_or("base"), expected) << reply;
    ASSERT_EQ(app->calls().size(), 1u);
    // Compared as whole text, so the key order and the count as a bare number 3 are part of what
    // apps can rely on.
    EXPECT_EQ(app->calls()[0].second, R"({"system_prompt":"base","message_count":3})");
  }
}

using RunnerSeams = test_support::RunnerTest;

// The run makes two passes: a reply with two calls of the same tool, then a text reply. Both calls
// must be listed, repeats included. The second turn has no calls of its own, but its total still
// carries the two from the first.
TEST_F(RunnerSeams, TurnAndAppendHooksSeeEachReply) {
  registry_->register_tool(std::make_shared<FakeTool>(
      "t", [](const nlohmann::json&, std::stop_token) { return tools::ToolResult::ok(""); }));
  auto provider = std::make_shared<ScriptedProvider>();
  provider->add(events({tool_call("a", "t"), tool_call("b", "t"), StreamEvent::done()}));
  provider->add(reply_text("done"));
  const Runner runner = make_runner({provider});
  auto app = std::make_shared<RecordingApp>("");
  // The dispatcher is shared by pointer, so subscribing after the runner is built still works as
  // long as it happens before run().
  runner.services().hooks->subscribe("agent.turn", "app", pakt::HookKind::Action, app);
  runner.services().hooks->subscribe("session.message_append", "app", pakt::HookKind::Action, app);
  auto run = runner.run(request("go"));
  ASSERT_TRUE(run.has_value());
  (void)drain(*run);

  // For each reply the append comes before the turn. The prompt "go" has no entry although the app
  // was subscribed before the run began, so the append hook covers replies only here. The first
  // content is empty because that reply held nothing but tool calls.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"session.message_append", R"({"session_id":"SID","role":"assistant","content":""})"},
      {"agent.turn",
       R"({"session_id":"SID","turn":1,"tool_calls":["t","t"],"total_tool_calls":["t","t"],"has_active_task":false})"},
      {"session.message_append", R"({"session_id":"SID","role":"assistant","content":"done"})"},
      {"agent.turn",
       R"({"session_id":"SID","turn":2,"tool_calls":[],"total_tool_calls":["t","t"],"has_active_task":false})"},
  };
  auto calls = app->calls();
  // The session id is created by the run and can't be written into the expected payloads, so it is
  // read back and replaced by SID.
  std::string sid;
  {
    std::lock_guard lock(current_run_->mutex);
    sid = current_run_->session_id;
  }
  // An empty id would be found at position 0 of every payload, and the replacement would then put
  // SID in front of the JSON.
  ASSERT_FALSE(sid.empty());
  for (auto& [hook, payload] : calls) {
    const auto at = payload.find(sid);
    if (at != std::string::npos) payload.replace(at, sid.size(), "SID");
  }
  EXPECT_EQ(calls, expected);
}

// Records the extractions a run schedules.
class RecordingMemory final : public MemoryServices {
 public:
  // Keeps only the session id and the number of messages and starts no work, so nothing is left
  // running once the run ends.
  void schedule_extraction(std::vector<db::queries::ChatMessage> messages, const std::string&,
                           const std::string& session_id) override {
    std::lock_guard lock(mutex_);
    scheduled_.emplace_back(session_id, messages.size());
  }
  std::vector<std::pair<std::string, std::size_t>> scheduled() const {
    std::lock_guard lock(mutex_);
    return scheduled_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::size_t>> scheduled_;
};

// Checks both sides of the limit: 3 stored messages schedule nothing, 4 schedule one extraction
// that is given all 4. With one earlier turn the count is "earlier", "r", "now", "r".
TEST_F(RunnerSeams, MemoryExtractionNeedsFourMessagesAndIsNotSuppressed) {
  struct Case {
    std::string name;
    int earlier_turns;  // stored user/assistant pairs before the run
    bool skip;
    std::optional<std::size_t> scheduled_with;
  };
  const std::vector<Case> cases = {
      {"three messages after the run", 0, false, std::nullopt},
      {"four messages", 1, false, 4},
      {"suppressed", 1, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto memory = std::make_shared<RecordingMemory>();
    auto provider = std::make_shared<ScriptedProvider>();
    // One answer for each earlier run and one for the run under test, hence <=: one earlier turn
    // needs two scripts.
    for (int i = 0; i <= c.earlier_turns; ++i) provider->add(reply_text("r"));
    const Runner runner = make_runner(
        {provider},
        RunExtensions{.hooks = {}, .memory = memory, .screenshots = {}, .continuation = {}, .objectives = {}});
    // The cases share one database, so each needs its own session or the messages of the previous
    // case would be counted too.
    const std::string key = "memory-" + c.name;
    for (int i = 0; i < c.earlier_turns; ++i) {
      RunRequest earlier = request("earlier", key);
      // Only the last run may reach the recorder; otherwise the count of scheduled extractions
      // could include an earlier run.
      earlier.skip_memory_extract = true;
      auto run = runner.run(std::move(earlier));
      (void)drain(*run);
    }
    // Prompts and replies add messages in pairs, giving 2 or 4. The empty prompt stores no user
    // message, which is how the session gets to 3.
    RunRequest r = request(c.earlier_turns == 0 ? "" : "now", key);
    if (c.earlier_turns == 0) {
      // A session with one stored exchange and an empty prompt: 2 messages, then the reply makes 3.
      (void)runner::append_session_message(SessionStore(db_.pool()),
                                           runner::create_session(SessionStore(db_.pool()), key, "")->id, "user", "one",
                                           std::nullopt, std::nullopt, std::nullopt);
      (void)runner::append_session_message(SessionStore(db_.pool()),
                                           runner::create_session(SessionStore(db_.pool()), key, "")->id, "assistant",
                                           "two", std::nullopt, std::nullopt, std::nullopt);
    }
    r.skip_memory_extract = c.skip;
    auto run = runner.run(std::move(r));
    ASSERT_TRUE(run.has_value());
    (void)drain(*run);
    // Read as soon as drain returns, so the run has to schedule its extraction before it closes
    // the channel.
    const auto scheduled = memory->scheduled();
    if (c.scheduled_with) {
      ASSERT_EQ(scheduled.size(), 1u);
      EXPECT_EQ(scheduled[0].second, *c.scheduled_with);
    } else {
      EXPECT_TRUE(scheduled.empty());
    }
  }
}

}  // namespace
}  // namespace vexo::agent

namespace vexo::agent {
namespace {

TEST_F(RunnerSeams, StoredAgentProfileNamesTheAgentInThePrompt) {
  // Replaces the row with id 1 if there is one, so the test does not depend on whether the
  // migrations already created a profile.
  db_.exec("INSERT OR REPLACE INTO agent_profile (id, name, created_at, updated_at) VALUES (1, ?1, 0, 0)",
           std::string("Nova"));
  auto provider = std::make_shared<ScriptedProvider>();
  provider->add(reply_text("hi"));
  RunExtensions extensions;
  // make_runner fills in memory services only when none are set, so the database-backed ones given
  // here stay in use and the name comes from the table.
  extensions.memory = std::make_shared<DbMemoryServices>(db_.pool(), std::make_shared<ProviderList>());
  const Runner runner = make_runner({provider}, extensions);
  RunRequest r = request("hello");
  r.skip_memory_extract = true;
  auto run = runner.run(std::move(r));
  ASSERT_TRUE(run.has_value());
  (void)drain(*run);
  ASSERT_EQ(provider->calls(), 1u);
  const std::string prompt = provider->requests().front().static_system;
  EXPECT_NE(prompt.find("Nova"), std::string::npos);
  // Finding the name is not enough: a placeholder left elsewhere in the prompt would still reach
  // the model.
  EXPECT_EQ(prompt.find("{agent_name}"), std::string::npos);
}

}  // namespace
}  // namespace vexo::agent
