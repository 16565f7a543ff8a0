// One prompt to the first provider, one reply text.
#include "agent/complete_once.hpp"

#include <gtest/gtest.h>

#include "runner_harness.hpp"

namespace vexo::agent::runner {
namespace {

using test_support::ScriptedProvider;

TEST(CompleteOnce, SendsOneUserMessageToTheFirstProviderAndJoinsItsText) {
  auto first = std::make_shared<ScriptedProvider>("first");
  auto second = std::make_shared<ScriptedProvider>("second");
  // Mixes text with a thinking event and two errors. The reply must leave the thinking out, join
  // the text on both sides of the first error and report that first error, not "later".
  first->add(test_support::events({ai::StreamEvent::thinking("hmm"), ai::StreamEvent::text_delta("Hello, "),
                                   ai::StreamEvent::error_event("overloaded"), ai::StreamEvent::text_delta("world"),
                                   ai::StreamEvent::error_event("later"), ai::StreamEvent::done()}));
  ProviderList providers;
  providers.replace({first, second});

  const auto reply = complete_once(providers, "Say hello");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text, "Hello, world");
  EXPECT_EQ(reply->stream_error, "overloaded");
  ASSERT_EQ(first->calls(), 1u);
  EXPECT_EQ(second->calls(), 0u);
  // The recorded request shows what the provider was given: the prompt as the sole message, no
  // tools, and the fixed token limit and temperature.
  const auto request = first->requests().front();
  ASSERT_EQ(request.messages.size(), 1u);
  EXPECT_EQ(request.messages[0].role, "user");
  EXPECT_EQ(request.messages[0].content, "Say hello");
  EXPECT_TRUE(request.tools.empty());
  EXPECT_EQ(request.max_tokens, 4096);
  EXPECT_DOUBLE_EQ(request.temperature, 0.7);
}

TEST(CompleteOnce, FailsWithoutProvidersOrWhenTheStreamCannotStartAndNeverFallsBack) {
  ProviderList none;
  const auto empty = complete_once(none, "x");
  ASSERT_FALSE(empty);
  // Without providers the call fails with an error value of its own instead of reaching for a
  // first element.
  EXPECT_EQ(empty.error().message(), "request error: No providers configured");

  auto failing = std::make_shared<ScriptedProvider>("failing");
  auto spare = std::make_shared<ScriptedProvider>("spare");
  failing->add(test_support::fail(ai::ProviderError::auth("bad key")));
  // The spare has a reply ready, so a fallback would succeed and be noticed by the checks below.
  // The first provider's error must come back with its kind intact.
  spare->add(test_support::reply_text("never"));
  ProviderList providers;
  providers.replace({failing, spare});
  const auto refused = complete_once(providers, "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ai::ProviderError::Kind::Auth);
  EXPECT_EQ(spare->calls(), 0u);
}

}  // namespace
}  // namespace vexo::agent::runner
