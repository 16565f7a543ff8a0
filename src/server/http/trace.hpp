#pragma once
// Request tracing: one span per request (name "http", method and URI), a DEBUG event when the request
// arrives and when its response head is ready, and an ERROR "request failed" line for every 5xx answer.
// Secret-bearing query values never reach the log.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "common/log.hpp"

namespace vexo::server {

// Target of the two DEBUG events (the tracing facility's own); the failure line uses "vexo_server".
inline constexpr std::string_view kTraceTarget = "vexo_server::trace";

// The query with the value of every parameter named code, state, token, access_token, key (and a few other
// obviously secret names), compared after percent-decoding and without regard to ASCII case, replaced by
// "[redacted]".
std::string redact_query(std::string_view query);

// What a request's log lines say about it.
struct RequestSpan {
  std::string name;    // "http"
  std::string method;  // as sent
  std::string uri;     // the request target with its query redacted
};
RequestSpan make_request_span(std::string_view method, std::string_view target);

// The standard reason phrase of a status code; empty when the code has none.
std::string_view reason_phrase(int status);
// "Status code: 500 Internal Server Error" for a 5xx status ("<unknown status code>" for a code without a
// phrase); nothing for every other status.
std::optional<std::string> failure_class(int status);

// One request's trace: construct it when the request arrives, call finish() when the response head is ready.
// While it lives, its span is entered on the constructing thread, so every line logged there (the handler's
// included) names the request's method and URI.
class RequestTrace {
 public:
  // Reads the clock, makes the span and writes DEBUG "started processing request". The clock must outlive
  // the trace.
  RequestTrace(std::string_view method, std::string_view target,
               const common::Clock& clock = common::SystemClock::instance());

  const RequestSpan& span() const { return span_; }

  // Writes DEBUG "finished processing request" (latency "N ms", status) and, for 500-599, ERROR
  // "request failed" (error, latency_ms). Returns the whole milliseconds elapsed.
  std::uint64_t finish(int status) const;

 private:
  RequestSpan span_;
  const common::Clock* clock_;
  common::Clock::TimePoint start_;
  common::log::SpanGuard entered_;
};

}  // namespace vexo::server
