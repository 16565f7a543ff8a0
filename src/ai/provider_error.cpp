/*
 * Turns a failure of a model call into display text, a transient flag and a category name. The
 * last two look for phrases in the lower-cased text, so the wording passed to the factories
 * affects how a failure is read.
 */
#include "ai/provider_error.hpp"

#include <algorithm>
#include <initializer_list>

#include "common/text.hpp"

namespace vexo::ai {

namespace {

// The words must be lower-case, since only the searched text is lowered by the callers.
bool contains_any(const std::string& lowered, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return lowered.find(w) != std::string::npos; });
}

bool contains(const std::string& lowered, std::string_view word) { return lowered.find(word) != std::string::npos; }

}  // namespace

// The one factory that sets code_ and retryable_; the others leave them empty and false.
ProviderError ProviderError::api(std::string code, std::string message, bool retryable) {
  ProviderError e(Kind::Api, std::move(message));
  e.code_ = std::move(code);
  e.retryable_ = retryable;
  return e;
}

std::string ProviderError::message() const {
  switch (kind_) {
    case Kind::Api:
      return text_;
    case Kind::ContextOverflow:
      return "context overflow";
    case Kind::RateLimit:
      return "rate limit exceeded";
    case Kind::Auth:
      return "authentication error: " + text_;
    case Kind::Request:
      return "request error: " + text_;
    case Kind::Stream:
      return "stream error: " + text_;
  }
  return text_;
}

bool ProviderError::is_transient() const {
  if (kind_ != Kind::Request && kind_ != Kind::Stream) return false;
  // Searches the carried text, not message(), whose "stream error: " prefix would make every
  // Stream failure transient.
  return contains_any(common::text::to_lower(text_),
                      {"stream error", "connection reset", "connection refused", "broken pipe", "eof", "tls handshake",
                       "timeout", "no such host"});
}

std::string_view classify_error(const ProviderError& error) {
  switch (error.kind()) {
    case ProviderError::Kind::ContextOverflow:
      return "context_overflow";
    case ProviderError::Kind::RateLimit:
      return "rate_limit";
    case ProviderError::Kind::Auth:
      return "auth";
    case ProviderError::Kind::Api: {
      const auto code = common::text::to_lower(error.code());
      const auto message = common::text::to_lower(error.text());
      // The first match wins, so "429: quota exceeded" is "rate_limit" and not "billing".
      if (contains(code, "rate_limit") || contains_any(message, {"rate limit", "429"})) return "rate_limit";
      if (contains(code, "auth") || contains_any(message, {"unauthorized", "api key"})) return "auth";
      if (contains_any(message, {"billing", "quota", "payment"})) return "billing";
      if (contains_any(message, {"timeout", "timed out"})) return "timeout";
      return "other";
    }
    case ProviderError::Kind::Request:
    case ProviderError::Kind::Stream: {
      const auto text = common::text::to_lower(error.text());
      // No test for "auth" here: "unauthorized" alone gives "other". "upstream timeout" gives
      // "provider", because that test comes before the one for timeouts.
      if (contains_any(text, {"rate limit", "429"})) return "rate_limit";
      if (contains_any(text, {"billing", "quota", "payment"})) return "billing";
      if (contains_any(text, {"provider error", "upstream"})) return "provider";
      if (contains_any(text, {"timeout", "timed out"})) return "timeout";
      return "other";
    }
  }
  return "other";
}

}  // namespace vexo::ai
