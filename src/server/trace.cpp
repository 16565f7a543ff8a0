/*
 * Traces one HTTP request through the log. Constructing a RequestTrace builds a span from the
 * method and the target, with secret query values blanked out before anything is logged, and notes
 * the start time. Calling finish with the response status logs the latency, adds an error entry
 * for a 5xx status and returns the milliseconds.
 */
#include "server/trace.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "common/log.hpp"
#include "server/pagination.hpp"

namespace vexo::server {

namespace {

// Parameters whose values are credentials or one-time secrets (OAuth codes and states, tokens, keys).
constexpr std::array<std::string_view, 10> kTraceSecretNames = {
    "code",          "state",    "token",   "access_token",  "key",
    "refresh_token", "id_token", "api_key", "client_secret", "password"};

// A form-encoded name as the handler's query reader sees it, lower-cased for comparison.
std::string trace_decoded_name(std::string_view raw) {
  // Decoding comes before the comparison, so an escaped spelling is recognised too: "%74oken"
  // becomes "token".
  std::string out = percent_decode(raw, true);
  for (char& c : out) {
    // Only ASCII letters are folded, which is enough because the listed names are plain lower-case
    // ASCII.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The whole name must match: "Token" is secret, "token_type" is not.
bool trace_is_secret(std::string_view raw_name) {
  const std::string name = trace_decoded_name(raw_name);
  for (const auto secret : kTraceSecretNames) {
    if (name == secret) return true;
  }
  return false;
}

struct TraceReason {
  int status;
  std::string_view phrase;
};

// Searched from front to back, so the order is only for readers. A code that is absent here has an
// empty phrase.
constexpr auto kTraceReasons = std::to_array<TraceReason>({
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
});

}  // namespace

// Copies the query pair by pair and replaces only secret values; names keep their raw spelling,
// and separators and empty pairs stay. For example "a=1&token=xyz&b" becomes
// "a=1&token=[redacted]&b".
std::string redact_query(std::string_view query) {
  std::string out;
  out.reserve(query.size());
  std::size_t start = 0;
  // The bound includes size() so that a trailing '&' still ends in one last, empty pair: for
  // "a=1&" the second pass starts at 4, which substr accepts, finds no further '&' and leaves the
  // loop.
  while (start <= query.size()) {
    const auto amp = query.find('&', start);
    const std::string_view pair =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const auto equals = pair.find('=');
    // The first '=' splits the pair, so in "token=a=b" the whole of "a=b" is hidden. A pair
    // without '=' has no value and is copied as it stands.
    if (equals != std::string_view::npos && trace_is_secret(pair.substr(0, equals))) {
      out.append(pair.substr(0, equals + 1));
      out.append("[redacted]");
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    out.push_back('&');
    start = amp + 1;
  }
  return out;
}

// Only the part after the first '?' is redacted; the path is logged unchanged. "/cb?code=9" is
// recorded as "/cb?code=[redacted]".
RequestSpan make_request_span(std::string_view method, std::string_view target) {
  std::string uri;
  const auto question = target.find('?');
  if (question == std::string_view::npos) {
    uri = std::string(target);
  } else {
    uri = std::string(target.substr(0, question + 1)) + redact_query(target.substr(question + 1));
  }
  return {"http", std::string(method), std::move(uri)};
}

// The returned view points at a string literal, so it stays valid for the life of the program.
std::string_view reason_phrase(int status) {
  for (const auto& reason : kTraceReasons) {
    if (reason.status == status) return reason.phrase;
  }
  return {};
}

// Only 500 to 599 count as failures: 404 gives nothing, 503 gives "Status code: 503 Service
// Unavailable", and 599, which has no table entry, gives "Status code: 599 <unknown status code>".
std::optional<std::string> failure_class(int status) {
  if (status < 500 || status > 599) return std::nullopt;
  const auto phrase = reason_phrase(status);
  return "Status code: " + std::to_string(status) + " " +
         (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

// entered_ reads span_, so span_ must be declared before it in the class, whatever the order
// written here. The clock is kept by address and has to outlive the trace.
RequestTrace::RequestTrace(std::string_view method, std::string_view target, const common::Clock& clock)
    : span_(make_request_span(method, target)),
      clock_(&clock),
      start_(clock.steady_now()),
      entered_(common::log::SpanInfo{span_.name, {{"method", span_.method}, {"uri", span_.uri}}}) {
  VLOG_DEBUG(kTraceTarget, "started processing request");
}

// Nothing records that the request has finished, so each call logs again; call it once per
// request.
std::uint64_t RequestTrace::finish(int status) const {
  const auto elapsed = clock_->steady_now() - start_;
  // The cast to milliseconds cuts off fractions, so 1.9 ms is reported as 1. Clamping at 0 comes
  // before the unsigned conversion, which would turn a negative value into a huge one.
  const auto ms = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  VLOG_DEBUG(kTraceTarget, "finished processing request",
             {{"latency", std::to_string(ms) + " ms"}, {"status", status}});
  if (const auto failure = failure_class(status)) {
    VLOG_ERROR("vexo_server", "request failed", {{"error", *failure}, {"latency_ms", ms}});
  }
  return ms;
}

}  // namespace vexo::server
