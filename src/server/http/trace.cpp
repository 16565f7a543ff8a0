/*
 * Traces one request from arrival to response head. The RequestTrace constructor builds a span
 * whose URI has already gone through redact_query, enters it for logging and notes the start time;
 * finish measures the elapsed time against the same clock and adds an error line when
 * failure_class recognises the status. Redaction happens before the span is stored, so the log
 * lines receive the cleaned URI.
 */
#include "server/http/trace.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "common/log.hpp"
#include "net/http_status.hpp"
#include "server/http/pagination.hpp"

namespace vexo::server {

namespace {

// Parameters whose values are credentials or one-time secrets (OAuth codes and states, tokens, keys).
constexpr std::array<std::string_view, 10> kTraceSecretNames = {
    "code",          "state",    "token",   "access_token",  "key",
    "refresh_token", "id_token", "api_key", "client_secret", "password"};

// A form-encoded name as the handler's query reader sees it, lower-cased for comparison.
std::string trace_decoded_name(std::string_view raw) {
  std::string out = percent_decode(raw, true);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool trace_is_secret(std::string_view raw_name) {
  const std::string name = trace_decoded_name(raw_name);
  for (const auto secret : kTraceSecretNames) {
    if (name == secret) return true;
  }
  return false;
}

}  // namespace

// Walks the pairs between ampersands and copies them in order, so code=abc&page=2 becomes
// code=[redacted]&page=2. Empty pairs and pairs without an equals sign are kept as they are.
std::string redact_query(std::string_view query) {
  std::string out;
  out.reserve(query.size());
  std::size_t start = 0;
  while (start <= query.size()) {
    const auto amp = query.find('&', start);
    const std::string_view pair =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const auto equals = pair.find('=');
    if (equals != std::string_view::npos && trace_is_secret(pair.substr(0, equals))) {
      // The name is written back as it was sent, not decoded: %63ode=x matches code but is logged
      // as %63ode=[redacted].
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

std::string_view reason_phrase(int status) { return net::reason_phrase(status); }

std::optional<std::string> failure_class(int status) {
  if (status < 500 || status > 599) return std::nullopt;
  const auto phrase = reason_phrase(status);
  return "Status code: " + std::to_string(status) + " " +
         (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

// Members are initialised in the order the class declares them, so span_ is ready when entered_
// copies its fields, and the span is already active for the first log line.
RequestTrace::RequestTrace(std::string_view method, std::string_view target, const common::Clock& clock)
    : span_(make_request_span(method, target)),
      clock_(&clock),
      start_(clock.steady_now()),
      entered_(common::log::SpanInfo{span_.name, {{"method", span_.method}, {"uri", span_.uri}}}) {
  VLOG_DEBUG(kTraceTarget, "started processing request");
}

std::uint64_t RequestTrace::finish(int status) const {
  const auto elapsed = clock_->steady_now() - start_;
  // The count is clamped at zero because a negative one would turn into a huge unsigned number.
  // The cast drops fractions, so 1.9 ms is reported as 1.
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
