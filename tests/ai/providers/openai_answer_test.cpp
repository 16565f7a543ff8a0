/*
 * Tables of inputs pin down how an HTTP answer is read before any of its stream. A refused
 * answer's status and body go through map_http_error to become a ProviderError, while the headers
 * of a 200 answer go through read_rate_limits to become an optional RateLimitInfo. The helpers
 * build a JSON error body, a response head and an expected record, so each row states just what
 * matters to it. Rows share no state, and whole values are compared, so an unexpected extra field
 * fails a row too.
 */
#include "ai/providers/openai_answer.hpp"

#include <gtest/gtest.h>

namespace vexo::ai::providers::openai {
namespace {

// Joins the pieces without JSON escaping, so message and code must hold no quotes or backslashes.
// A null code leaves the member out entirely: ("slow down", nullptr) gives
// {"error":{"message":"slow down","type":"invalid_request_error"}}.
std::string answer_error_body(const char* message, const char* code) {
  std::string out = R"({"error":{"message":")" + std::string(message) + "\"";
  if (code != nullptr) out += R"(,"code":")" + std::string(code) + "\"";
  return out + R"(,"type":"invalid_request_error"}})";
}

// Several rows satisfy more than one rule, which fixes the order of the rules: a 401 with the code
// rate_limit_exceeded is still an auth error, so the status 401 is decided before the code is
// looked at. The number 429 in a text counts when it stands alone, as in the 503 row, but not
// inside req_14290. A body without a readable message becomes the message as a whole, as with the
// numeric message 7. The last argument of api is true in the 500 and 502 rows and false for 302,
// 400 and 403.
TEST(OpenAiAnswerTest, RefusalsMapByTheFirstMatchingRule) {
  const struct {
    int status;
    std::string body;
    ProviderError expected;
  } cases[] = {
      {401, answer_error_body("rate limit reached", "rate_limit_exceeded"), ProviderError::auth("rate limit reached")},
      {401, "not json", ProviderError::auth("not json")},
      {429, answer_error_body("slow down", nullptr), ProviderError::rate_limit()},
      {400, answer_error_body("x", "rate_limit_exceeded"), ProviderError::rate_limit()},
      {400, answer_error_body("You hit the rate limit", nullptr), ProviderError::rate_limit()},
      {503, "upstream said 429 Too Many Requests", ProviderError::rate_limit()},
      {400, answer_error_body("bad request id req_14290", nullptr),
       ProviderError::api("", "bad request id req_14290", false)},
      {403, answer_error_body("x", "invalid_api_key"), ProviderError::auth("x")},
      {403, answer_error_body("x", "authentication_error"), ProviderError::auth("x")},
      {403, answer_error_body("Incorrect API key provided", nullptr),
       ProviderError::auth("Incorrect API key provided")},
      {403, answer_error_body("unauthorized client", nullptr), ProviderError::auth("unauthorized client")},
      {403, answer_error_body("Unauthorized", "forbidden"), ProviderError::api("forbidden", "Unauthorized", false)},
      {400, answer_error_body("x", "context_length_exceeded"), ProviderError::context_overflow()},
      {400, answer_error_body("the context window was exceeded", nullptr), ProviderError::context_overflow()},
      {400, answer_error_body("This model's maximum context length is 8192 tokens", nullptr),
       ProviderError::context_overflow()},
      {400, answer_error_body("bad input", "invalid_value"), ProviderError::api("invalid_value", "bad input", false)},
      {502, "<html>Bad Gateway</html>", ProviderError::api("", "<html>Bad Gateway</html>", true)},
      {500, "", ProviderError::api("", "", true)},
      {400, R"({"error":{"message":7,"code":3}})",
       ProviderError::api("", R"({"error":{"message":7,"code":3}})", false)},
      {400, R"({"error":"plain"})", ProviderError::api("", R"({"error":"plain"})", false)},
      {302, "moved", ProviderError::api("", "moved", false)},
  };
  for (const auto& c : cases) {
    // Rows have no name here, so the status and body identify the one that failed.
    EXPECT_EQ(map_http_error(c.status, c.body), c.expected) << c.status << " " << c.body;
  }
}

// Starts from a default record and lets the callback set the expected fields. Fields left alone
// keep their defaults, so the comparison also proves that nothing else was filled in.
template <class Fill>
RateLimitInfo answer_limits(Fill fill) {
  RateLimitInfo info;
  fill(info);
  return info;
}

net::HttpResponseHead answer_head(std::vector<net::HttpHeader> headers) {
  net::HttpResponseHead head;
  head.status = 200;
  head.headers = std::move(headers);
  return head;
}

// A count is digits with an optional leading plus, up to 18446744073709551615; one more no longer
// fits 64 bits and is treated as absent, not clamped. Reset values alone give no record at all,
// since no limit or remaining count was read. Header names match in either case, as the first
// header of the "everything" row shows.
TEST(OpenAiAnswerTest, RateLimitHeadersNeedPlainNumbers) {
  const struct {
    const char* name;
    std::vector<net::HttpHeader> headers;
    std::optional<RateLimitInfo> expected;
  } cases[] = {
      {"none", {}, std::nullopt},
      {"reset values alone",
       {{"x-ratelimit-reset-requests", "1.5"}, {"x-ratelimit-session-reset", "soon"}},
       std::nullopt},
      {"plus sign", {{"x-ratelimit-remaining-requests", "+7"}}, answer_limits([](RateLimitInfo& r) {
         r.requests_remaining = 7;
       })},
      {"minus, blanks, beyond 64 bits and a lone plus are absent",
       {{"x-ratelimit-remaining-requests", "-1"},
        {"x-ratelimit-remaining-tokens", " 5"},
        {"x-ratelimit-session-limit-tokens", "18446744073709551616"},
        {"x-ratelimit-weekly-limit-tokens", "+"},
        {"x-ratelimit-weekly-remaining-tokens", "18446744073709551615"}},
       answer_limits([](RateLimitInfo& r) { r.weekly_remaining_tokens = 18446744073709551615ull; })},
      {"session remaining wins for the remaining tokens",
       {{"x-ratelimit-remaining-tokens", "900"}, {"x-ratelimit-session-remaining-tokens", "500"}},
       answer_limits([](RateLimitInfo& r) {
         // One session header fills both fields, and the 900 of the plain header is dropped. The
         // next row shows the fallback: "5k" is unreadable, so 900 is used.
         r.tokens_remaining = 500;
         r.session_remaining_tokens = 500;
       })},
      {"plain remaining tokens when the session one is unreadable",
       {{"x-ratelimit-remaining-tokens", "900"}, {"x-ratelimit-session-remaining-tokens", "5k"}},
       answer_limits([](RateLimitInfo& r) { r.tokens_remaining = 900; })},
      {"everything",
       {{"X-RateLimit-Remaining-Requests", "10"},
        {"x-ratelimit-reset-requests", "+2.5"},
        {"x-ratelimit-session-limit-tokens", "1000"},
        {"x-ratelimit-session-remaining-tokens", "400"},
        {"x-ratelimit-session-reset", "2025-01-01T00:00:00Z"},
        {"x-ratelimit-weekly-limit-tokens", "7000"},
        {"x-ratelimit-weekly-remaining-tokens", "6000"},
        {"x-ratelimit-weekly-reset", ""}},
       answer_limits([](RateLimitInfo& r) {
         r.requests_remaining = 10;
         r.tokens_remaining = 400;
         // Unlike the counts, this reset is a number that may have a fraction.
         r.requests_reset = 2.5;
         r.session_limit_tokens = 1000;
         r.session_remaining_tokens = 400;
         r.weekly_limit_tokens = 7000;
         r.weekly_remaining_tokens = 6000;
         r.session_reset = "2025-01-01T00:00:00Z";
         // A header that is present but empty gives an empty string, which differs from the field
         // being unset.
         r.weekly_reset = "";
       })},
      {"a duration with a unit is no reset; a control character hides a header",
       {{"x-ratelimit-remaining-requests", "3"},
        {"x-ratelimit-reset-requests", "6m0s"},
        {"x-ratelimit-session-reset", "a\x01"}},
       answer_limits([](RateLimitInfo& r) { r.requests_remaining = 3; })},
  };
  for (const auto& c : cases) EXPECT_EQ(read_rate_limits(answer_head(c.headers)), c.expected) << c.name;
}

}  // namespace
}  // namespace vexo::ai::providers::openai
