/*
 * Checks how the JSON text a hook sends back is read into typed replies, and how such replies
 * change a run. The first tests pass raw strings to the read functions, where an empty outer
 * result means the text could not be read. The later ones subscribe a filter with a fixed answer
 * to one hook of a runner and run a single request. They drain its events first, and only then
 * look at the provider's calls, the payloads the filter saw, the log or the stored messages.
 */
#include "agent/hook_replies.hpp"

#include <gtest/gtest.h>

#include "agent/runner_harness.hpp"
#include "common/log.hpp"

namespace vexo::agent {
namespace {

using hook_replies::ShouldContinue;
using orchestration::steering::SteeringMessage;
using orchestration::steering::SteeringPosition;

TEST(HookReplies, ShouldContinueTable) {
  struct Case {
    std::string reply;
    std::optional<bool> go_on;  // nothing: unreadable
    // Compared only when go_on holds a value, so the rows for unreadable replies just leave it
    // empty.
    std::optional<std::string> reason;
  };
  // A reply may be an object or an array whose elements are taken by position: [false,"enough"]
  // stops with the reason "enough", but a third element makes it unreadable. Absent fields mean go
  // on, so {} and [] both give true, and unknown keys are ignored. A repeated key, a wrong type or
  // text after the JSON value spoils the whole reply.
  const Case cases[] = {
      {R"({"should_continue":false})", false, std::nullopt},
      {R"({"should_continue":false,"reason":"done"})", false, "done"},
      {R"([false,"enough"])", false, "enough"},
      {R"([false,"enough",1])", std::nullopt, std::nullopt},
      {R"({"session_id":"s","turn":1})", true, std::nullopt},
      {"{}", true, std::nullopt},
      {"[]", true, std::nullopt},
      {"not json", std::nullopt, std::nullopt},
      {R"({"should_continue":false,"should_continue":false})", std::nullopt, std::nullopt},
      {R"({"should_continue":"no"})", std::nullopt, std::nullopt},
      {R"({"should_continue":false} x)", std::nullopt, std::nullopt},
      {R"( {"should_continue":false,"reason":null})", false, std::nullopt},
      {"5", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = hook_replies::read_should_continue(c.reply);
    // Stops the test on a mismatch, so that past the next line both optionals are known to hold a
    // value and can be dereferenced.
    ASSERT_EQ(got.has_value(), c.go_on.has_value()) << c.reply;
    if (!got) continue;
    EXPECT_EQ(got->should_continue, *c.go_on) << c.reply;
    EXPECT_EQ(got->reason, c.reason) << c.reply;
  }
}

// The nested optional keeps three outcomes apart: outer empty for an unreadable reply, inner empty
// for an explicit null, and a string, which may itself be empty.
TEST(HookReplies, TextRepliesAcceptOneElementArraysOnly) {
  EXPECT_EQ(hook_replies::read_pre_send(R"(["p"])"), std::optional<std::optional<std::string>>("p"));
  EXPECT_FALSE(hook_replies::read_pre_send(R"(["p","q"])"));  // two elements: the reply has one member
  EXPECT_EQ(hook_replies::read_post_receive(R"({"response_text":""})"), std::optional<std::optional<std::string>>(""));
  // Wrapping an empty inner optional gives an outer one that holds a value. A plain std::nullopt
  // here would mean "unreadable" instead.
  EXPECT_EQ(hook_replies::read_post_receive(R"({"response_text":null})"),
            std::optional<std::optional<std::string>>(std::optional<std::string>()));
  EXPECT_FALSE(hook_replies::read_post_receive(R"({"response_text":1})"));
}

// One bad entry discards the whole list: two good messages followed by one without content give
// nothing, not the two that were readable.
TEST(HookReplies, SteeringIsAllOrNothing) {
  const SteeringMessage end{.content = "e", .position = SteeringPosition::End};
  const SteeringMessage after{.content = "a", .position = SteeringPosition::AfterUser};
  struct Case {
    std::string reply;
    std::optional<std::vector<SteeringMessage>> want;
  };
  // A missing list gives no messages, while an explicit null is unreadable. Position text is
  // matched exactly, so "After_User" falls back to End. In the array form the nesting is reply,
  // list, entry: [[["e"]]] holds one message with the content "e".
  const Case cases[] = {
      {R"({"session_id":"s","iteration":1})", std::vector<SteeringMessage>{}},
      {R"({"messages":[{"content":"e"},{"content":"a","position":"after_user"}]})",
       std::vector<SteeringMessage>{end, after}},
      {R"({"messages":[{"content":"e","position":"After_User"}]})", std::vector<SteeringMessage>{end}},
      {R"({"messages":[["e"],["a","after_user"]],"other":{}})", std::vector<SteeringMessage>{end, after}},
      {R"([[["e"]]])", std::vector<SteeringMessage>{end}},
      {"[]", std::vector<SteeringMessage>{}},
      {R"({"messages":null})", std::nullopt},
      {R"({"messages":[{"content":"e"},{"content":"a"},{"position":"end"}]})", std::nullopt},
      {R"({"messages":[["a","b","c"]]})", std::nullopt},
      {R"({"messages":[[]]})", std::nullopt},
      {R"([[],1])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hook_replies::read_steering(c.reply), c.want) << c.reply;
}

// A filter that answers with a fixed text and records the payloads it saw.
class FixedFilter final : public pakt::HookHandler {
 public:
  explicit FixedFilter(std::string reply) : reply_(std::move(reply)) {}
  std::expected<pakt::FilterReply, std::string> filter(std::string, std::string payload, std::stop_token) override {
    // Guards payloads_ in case the hook is called on another thread than the one reading it;
    // reply_ is const and needs no lock.
    std::lock_guard lock(mutex_);
    payloads_.push_back(std::move(payload));
    return pakt::FilterReply{reply_, false};
  }
  std::expected<void, std::string> action(std::string, std::string, std::stop_token) override { return {}; }
  // Returns a copy made under the lock, so the caller can go through it without holding the mutex.
  std::vector<std::string> payloads() const {
    std::lock_guard lock(mutex_);
    return payloads_;
  }

 private:
  const std::string reply_;
  mutable std::mutex mutex_;
  std::vector<std::string> payloads_;
};

class RunnerHooksTest : public test_support::RunnerTest {
 protected:
  // A runner whose default hooks reach the dispatcher, with the filter subscribed to the hook.
  Runner runner_with(const std::string& hook, std::shared_ptr<FixedFilter> filter,
                     std::shared_ptr<test_support::ScriptedProvider> provider) {
    Runner runner = make_runner({provider});
    // The subscription shares ownership of the filter, so the test can still read the payloads
    // through its own pointer after the run.
    runner.services().hooks->subscribe(hook, "app", pakt::HookKind::Filter, filter);
    return runner;
  }
};

TEST_F(RunnerHooksTest, AStopAtTheFirstTurnMakesNoModelCall) {
  // No reply is scripted, because the run has to stop before it asks the model for one.
  auto provider = std::make_shared<test_support::ScriptedProvider>();
  auto filter = std::make_shared<FixedFilter>(R"({"should_continue":false})");
  const Runner runner = runner_with("agent.should_continue", filter, provider);
  common::log::Capture capture;
  auto events = runner.run(request("hello"));
  ASSERT_TRUE(events);
  drain(*events);
  EXPECT_EQ(provider->calls(), 0u);
  ASSERT_EQ(filter->payloads().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(filter->payloads()[0])["turn"], 1);
  // Without this flag the loop would also pass when the expected record was never written.
  bool logged = false;
  for (const auto& r : capture.records()) {
    if (r.message != "hook requested stop") continue;
    logged = true;
    // The filter's answer has no reason, so the record must leave the field out.
    for (const auto& f : r.fields) EXPECT_NE(f.key, "reason");
  }
  EXPECT_TRUE(logged);
}

TEST_F(RunnerHooksTest, HookSteeringIsPlacedUnwrappedAndNeverStored) {
  auto provider = std::make_shared<test_support::ScriptedProvider>();
  provider->add(test_support::reply_text("hi"));
  auto filter = std::make_shared<FixedFilter>(
      R"({"messages":[{"content":"at the end"},{"content":"after {agent_name}","position":"after_user"}]})");
  const Runner runner = runner_with("steering.generate", filter, provider);
  auto events = runner.run(request("question"));
  ASSERT_TRUE(events);
  drain(*events);
  ASSERT_EQ(provider->calls(), 1u);
  const auto messages = provider->requests()[0].messages;
  // The question, the message after it and the one at the end make three at least.
  ASSERT_GE(messages.size(), 3u);
  // Ends up as the index of the user's message, or as messages.size() when it is absent, which the
  // assertion after the loop catches before indexing.
  std::size_t question = 0;
  while (question < messages.size() && messages[question].content != "question") ++question;
  ASSERT_LT(question + 1, messages.size());
  // The braces arrive unchanged: placeholders in steering text from a hook are not filled in.
  EXPECT_EQ(messages[question + 1].content, "after {agent_name}");
  EXPECT_EQ(messages.back().content, "at the end");
  for (const auto& m : stored()) EXPECT_NE(m.content, "at the end");
}

TEST_F(RunnerHooksTest, PostReceiveCanEmptyTheReply) {
  auto provider = std::make_shared<test_support::ScriptedProvider>();
  provider->add(test_support::reply_text("secret reply"));
  auto filter = std::make_shared<FixedFilter>(R"({"response_text":""})");
  const Runner runner = runner_with("message.post_receive", filter, provider);
  auto events = runner.run(request("question"));
  ASSERT_TRUE(events);
  drain(*events);
  ASSERT_EQ(filter->payloads().size(), 1u);
  // Compared as exact text, so key order and spacing count. The filter is given the model's reply
  // as it was before the change.
  EXPECT_EQ(filter->payloads()[0], R"({"response_text":"secret reply","tool_calls_count":0})");
  // Holds whether the emptied reply is stored as an empty message or not stored at all.
  for (const auto& m : stored()) EXPECT_NE(m.content, "secret reply");
}

}  // namespace
}  // namespace vexo::agent
