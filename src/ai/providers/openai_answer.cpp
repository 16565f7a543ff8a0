/*
 * Interprets the parts of an HTTP answer that are not the model's text: the error body of a failed
 * call and the rate-limit headers. Errors are sorted into the provider error kinds by status
 * first, then by the body's error code and wording. Headers pass through strict readers that treat
 * a malformed value as absent, so one bad header never spoils the others.
 */
#include "ai/providers/openai_answer.hpp"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>


namespace vexo::ai::providers::openai {

namespace {

bool answer_contains(std::string_view text, std::string_view phrase) {
  return text.find(phrase) != std::string_view::npos;
}

bool answer_is_digit(char c) { return c >= '0' && c <= '9'; }

// "429" standing as a number of its own (a status code), not digits inside a longer number or an id.
bool answer_mentions_status_429(std::string_view message) {
  // Every occurrence is tried, moving on by one character: "id 14290, status 429" fails at the
  // first, which has digits around it, and matches at the second.
  for (std::size_t at = message.find("429"); at != std::string_view::npos; at = message.find("429", at + 1)) {
    const bool digit_before = at > 0 && answer_is_digit(message[at - 1]);
    const bool digit_after = at + 3 < message.size() && answer_is_digit(message[at + 3]);
    if (!digit_before && !digit_after) return true;
  }
  return false;
}

// A header value made only of visible ASCII and tabs; anything else counts as no header.
std::optional<std::string> answer_header(const net::HttpResponseHead& head, std::string_view name) {
  auto value = head.header(name);
  if (!value) return std::nullopt;
  // Read as unsigned so that bytes from 128 up compare as greater than 126 and are rejected; as
  // signed chars they would be negative.
  for (const unsigned char c : *value) {
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  }
  return value;
}

// An optional "+" then decimal digits only, within 64 bits.
std::optional<std::uint64_t> answer_count(const net::HttpResponseHead& head, std::string_view name) {
  const auto value = answer_header(head, name);
  if (!value) return std::nullopt;
  std::string_view digits = *value;
  // std::from_chars does not accept a plus sign, so one is removed here. A second one, as in
  // "++5", still makes the parse fail.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t out = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  // The end must be reached as well: "12ms" parses as 12 but stops at the "m", and gives nothing.
  // A number too large for 64 bits is reported through the error code.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return out;
}

// Reads a plain number of seconds, with a fraction allowed: "1.5" gives 1.5, while "6m0s" or "1s"
// gives nothing because text is left over after the number.
std::optional<double> answer_seconds(const net::HttpResponseHead& head, std::string_view name) {
  const auto value = answer_header(head, name);
  if (!value) return std::nullopt;
  std::string_view number = *value;
  // A leading "+" is allowed once, and only before the number itself (not before a "-").
  if (number.starts_with('+')) {
    number.remove_prefix(1);
    if (number.starts_with('-')) return std::nullopt;
  }
  double out = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), out);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return out;
}

}  // namespace

// Starts with the raw body as the message, so a body that is not JSON, or has no usable "error"
// object, is still reported in full. The checks run from the most certain sign to the least, and
// the first match decides; their order matters, since one message can fit several kinds.
ProviderError map_http_error(int status, const std::string& body) {
  std::string message = body;
  std::string code;
  // With exceptions turned off, a body that does not parse comes back as a discarded value.
  const auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) {
    const auto error = parsed.find("error");
    if (error != parsed.end() && error->is_object()) {
      const auto text = error->find("message");
      if (text != error->end() && text->is_string()) message = text->get<std::string>();
      const auto code_value = error->find("code");
      if (code_value != error->end() && code_value->is_string()) code = code_value->get<std::string>();
    }
  }

  if (status == 401) return ProviderError::auth(message);
  if (status == 429) return ProviderError::rate_limit();
  // Catches limits reported under another status, for example a 400 whose message says "rate
  // limit". This comes before the context check, so a message that mentions both counts as a rate
  // limit.
  if (code == "rate_limit_exceeded" || answer_contains(message, "rate limit") || answer_mentions_status_429(message)) {
    return ProviderError::rate_limit();
  }
  if (code == "authentication_error" || code == "invalid_api_key" || answer_contains(message, "Incorrect API key") ||
      answer_contains(message, "unauthorized")) {
    return ProviderError::auth(message);
  }
  // "context" and "exceeded" may stand anywhere in the message and in either order.
  if (code == "context_length_exceeded" ||
      (answer_contains(message, "context") && answer_contains(message, "exceeded")) ||
      answer_contains(message, "maximum context length")) {
    return ProviderError::context_overflow();
  }
  // No known kind matched. The code is empty when the body gave none as a string, and the last
  // argument is true from status 500 up.
  return ProviderError::api(std::move(code), std::move(message), status >= 500);
}

std::optional<RateLimitInfo> read_rate_limits(const net::HttpResponseHead& head) {
  RateLimitInfo info;
  info.requests_remaining = answer_count(head, "x-ratelimit-remaining-requests");
  info.session_remaining_tokens = answer_count(head, "x-ratelimit-session-remaining-tokens");
  // The session figure wins over the general one: 500 left in the session and 900 in general gives
  // 500. The test is for presence, so a session value of 0 is used too. It relies on the session
  // field having been read just before.
  info.tokens_remaining = info.session_remaining_tokens ? info.session_remaining_tokens
                                                        : answer_count(head, "x-ratelimit-remaining-tokens");
  info.requests_reset = answer_seconds(head, "x-ratelimit-reset-requests");
  info.session_limit_tokens = answer_count(head, "x-ratelimit-session-limit-tokens");
  // Kept as text, unlike the request reset above, which is read as seconds.
  info.session_reset = answer_header(head, "x-ratelimit-session-reset");
  info.weekly_limit_tokens = answer_count(head, "x-ratelimit-weekly-limit-tokens");
  info.weekly_remaining_tokens = answer_count(head, "x-ratelimit-weekly-remaining-tokens");
  info.weekly_reset = answer_header(head, "x-ratelimit-weekly-reset");
  // Reset times alone are not enough to report limits; at least one count must have been read. A
  // count of 0 is enough, as these tests ask whether a value is present, not whether it is above
  // zero.
  const bool any_count = info.requests_remaining || info.tokens_remaining || info.session_limit_tokens ||
                         info.session_remaining_tokens || info.weekly_limit_tokens || info.weekly_remaining_tokens;
  if (!any_count) return std::nullopt;
  return info;
}

}  // namespace vexo::ai::providers::openai
