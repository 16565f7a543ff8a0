/*
 * Runs a table of ProviderError values through message, classify_error and is_transient. Category
 * and transience are judged apart: a timed-out request is "timeout" yet not transient, while a
 * reset connection is "other" and transient.
 */
#include "ai/provider_error.hpp"

#include <gtest/gtest.h>

namespace vexo::ai {
namespace {

// Letter case does not matter, as "Connection RESET" and "Quota exceeded" show. Text is matched by
// substring, so "code 14290" counts as a rate limit through the 429 inside it. An api error shows
// its text without the code, and "429" with "slow down" stays "other".
TEST(ProviderErrorTest, DisplayClassificationAndTransience) {
  const struct {
    ProviderError error;
    const char* display;
    const char* category;
    bool transient;
  } cases[] = {
      {ProviderError::context_overflow(), "context overflow", "context_overflow", false},
      {ProviderError::rate_limit(), "rate limit exceeded", "rate_limit", false},
      {ProviderError::auth("bad key"), "authentication error: bad key", "auth", false},
      {ProviderError::stream("Connection RESET by peer"), "stream error: Connection RESET by peer", "other", true},
      {ProviderError::stream("stream error"), "stream error: stream error", "other", true},
      {ProviderError::stream("service unavailable"), "stream error: service unavailable", "other", false},
      {ProviderError::stream("upstream went away"), "stream error: upstream went away", "provider", false},
      {ProviderError::stream("invalid api key"), "stream error: invalid api key", "other", false},
      {ProviderError::request("unexpected EOF"), "request error: unexpected EOF", "other", true},
      {ProviderError::request("operation timed out"), "request error: operation timed out", "timeout", false},
      {ProviderError::request("code 14290"), "request error: code 14290", "rate_limit", false},
      {ProviderError::request("Quota exceeded"), "request error: Quota exceeded", "billing", false},
      {ProviderError::api("429", "slow down", true), "slow down", "other", false},
      {ProviderError::api("429", "Rate Limit hit", true), "Rate Limit hit", "rate_limit", false},
      {ProviderError::api("authentication_error", "no", false), "no", "auth", false},
      {ProviderError::api("400", "monthly quota used", false), "monthly quota used", "billing", false},
      {ProviderError::api("400", "credit balance too low", false), "credit balance too low", "other", false},
      {ProviderError::api("500", "Upstream timeout", true), "Upstream timeout", "timeout", false},
  };
  // The api rows built with true still expect false from is_transient, so that argument alone does
  // not make an error transient here.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.display);
    // The display text labels a failure, since the rows have no names.
    EXPECT_EQ(classify_error(c.error), c.category) << c.display;
    EXPECT_EQ(c.error.is_transient(), c.transient) << c.display;
  }
}

}  // namespace
}  // namespace vexo::ai
