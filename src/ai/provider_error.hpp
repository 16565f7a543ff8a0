#pragma once
// The failure of a model call, and the two readings the agent runner's retry policy relies on.
#include <string>
#include <string_view>

namespace vexo::ai {

class ProviderError {
 public:
  enum class Kind { Api, ContextOverflow, RateLimit, Auth, Request, Stream };

  static ProviderError api(std::string code, std::string message, bool retryable);
  static ProviderError context_overflow() { return ProviderError(Kind::ContextOverflow); }
  static ProviderError rate_limit() { return ProviderError(Kind::RateLimit); }
  static ProviderError auth(std::string text) { return ProviderError(Kind::Auth, std::move(text)); }
  static ProviderError request(std::string text) { return ProviderError(Kind::Request, std::move(text)); }
  static ProviderError stream(std::string text) { return ProviderError(Kind::Stream, std::move(text)); }

  Kind kind() const { return kind_; }
  // Auth, Request and Stream: the carried text; Api: the message.
  const std::string& text() const { return text_; }
  const std::string& code() const { return code_; }  // Api only
  bool retryable() const { return retryable_; }      // Api only

  // The display text: "context overflow", "request error: ...", or an Api error's message alone.
  std::string message() const;
  // Network-level failures worth an immediate retry of the same call (Request and Stream only).
  bool is_transient() const;

  bool operator==(const ProviderError&) const = default;

 private:
  explicit ProviderError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  std::string code_;
  bool retryable_ = false;
};

// One of "rate_limit", "billing", "provider", "timeout", "auth", "context_overflow", "other".
std::string_view classify_error(const ProviderError& error);

}  // namespace vexo::ai
