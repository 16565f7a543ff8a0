/*
 * Checks the log output of a request: secret query values are masked, server errors are told from
 * other statuses, and RequestTrace writes its lines inside a span holding method and uri.
 * Constructing a trace logs the start, and finish() logs the response and, for a server error, a
 * failure line after it. Log lines are collected by a Capture, which has to exist before the trace
 * or the start line is missed. A manual clock makes the latencies exact.
 */
#include "server/http/trace.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "common/log.hpp"

namespace vexo::server {
namespace {

using common::log::Level;

std::string field(const std::vector<common::log::Field>& fields, std::string_view key) {
  for (const auto& f : fields) {
    if (f.key == key) return f.value;
  }
  // The marker keeps a missing field apart from one that is present but empty.
  return "<absent>";
}

// Looks at the record's own fields only. Those of the enclosing span have to be asked for through
// record.spans.
std::string field(const common::log::Record& record, std::string_view key) { return field(record.fields, key); }

TEST(RedactQueryTest, HidesTheValuesOfSecretParametersOnly) {
  struct Case {
    const char* query;
    const char* logged;
  };
  // Names are compared after percent-decoding and without regard to case, but logged as they were
  // sent: %63 is "c" and %5F is "_", so %63ode and access%5Ftoken are masked with their spelling
  // kept. The value starts at the first equals sign, so all of "x=y" in code=x=y goes. A bare
  // "token" has no value to hide.
  const Case cases[] = {
      {"offset=0&limit=20", "offset=0&limit=20"},
      {"code=abc&state=xyz", "code=[redacted]&state=[redacted]"},
      {"token=t&access_token=a&key=k", "token=[redacted]&access_token=[redacted]&key=[redacted]"},
      {"q=code&keyword=key", "q=code&keyword=key"},  // names, not values, decide
      {"Code=abc&TOKEN=t", "Code=[redacted]&TOKEN=[redacted]"},
      {"%63ode=abc&access%5Ftoken=a", "%63ode=[redacted]&access%5Ftoken=[redacted]"},
      {"a=1&&code=x=y&", "a=1&&code=[redacted]&"},
      {"token", "token"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(redact_query(c.query), c.logged);
  }
  // Only the query is masked; the path is kept, and a target without a query gets no question mark
  // added.
  EXPECT_EQ(make_request_span("GET", "/api/v1/integrations/oauth/callback?code=s3cret&state=st").uri,
            "/api/v1/integrations/oauth/callback?code=[redacted]&state=[redacted]");
  EXPECT_EQ(make_request_span("GET", "/health").uri, "/health");
}

TEST(FailureClassTest, OnlyServerErrorsAreFailures) {
  struct Case {
    int status;
    const char* expected;  // nullptr: not a failure
  };
  // Failures are the statuses 500 to 599. 599 has no standard reason phrase and gets a placeholder
  // text, while 600 already lies outside the range.
  const Case cases[] = {
      {500, "Status code: 500 Internal Server Error"},
      {503, "Status code: 503 Service Unavailable"},
      {599, "Status code: 599 <unknown status code>"},
      {499, nullptr},
      {401, nullptr},
      {429, nullptr},
      {101, nullptr},
      {600, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const auto failure = failure_class(c.status);
    // A null expectation is handled apart because comparing the result with a null char pointer
    // would read it as a string.
    if (c.expected) {
      EXPECT_EQ(failure, c.expected);
    } else {
      EXPECT_EQ(failure, std::nullopt);
    }
  }
}

TEST(RequestTraceTest, AServerErrorIsLoggedAfterTheResponseEventWithWholeMilliseconds) {
  common::ManualClock clock;
  const common::log::Capture capture;
  const RequestTrace trace("GET", "/api/v1/chats?token=s3cret&limit=2", clock);
  // 1900 microseconds are 1.9 ms. The log must show 1, so the value is cut off and not rounded.
  clock.advance(std::chrono::microseconds(1900));
  EXPECT_EQ(trace.finish(500), 1u);

  const auto records = capture.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, Level::Debug);
  EXPECT_EQ(records[0].message, "started processing request");
  EXPECT_EQ(records[1].level, Level::Debug);
  EXPECT_EQ(records[1].message, "finished processing request");
  // The response line gives the latency as text with its unit, and the failure line below gives
  // the bare number.
  EXPECT_EQ(field(records[1], "latency"), "1 ms");
  EXPECT_EQ(field(records[1], "status"), "500");
  EXPECT_EQ(records[2].level, Level::Error);
  EXPECT_EQ(records[2].target, "vexo_server");
  EXPECT_EQ(records[2].message, "request failed");
  EXPECT_EQ(field(records[2], "error"), "Status code: 500 Internal Server Error");
  EXPECT_EQ(field(records[2], "latency_ms"), "1");
  for (const auto& record : records) {
    ASSERT_EQ(record.spans.size(), 1u);
    EXPECT_EQ(record.spans[0].name, "http");
    EXPECT_EQ(field(record.spans[0].fields, "method"), "GET");
    EXPECT_EQ(field(record.spans[0].fields, "uri"), "/api/v1/chats?token=[redacted]&limit=2");
    // The span's uri was checked above. This makes sure the token does not slip into the fields of
    // the lines themselves.
    for (const auto& f : record.fields) EXPECT_EQ(f.value.find("s3cret"), std::string::npos) << f.key;
  }
}

TEST(RequestTraceTest, LinesLoggedDuringTheRequestCarryItsSpanAndOtherThreadsDoNot) {
  const common::log::Capture capture;
  {
    // The inner block ends the trace, and with it the span, before the last line is logged.
    const RequestTrace trace("POST", "/api/v1/chats/c1?limit=2");
    VLOG_ERROR("vexo_server::handlers::chats", "handler failed");
    // The thread is joined at once, so its line is written while the request is still open. Only
    // the thread differs, which shows that the span belongs to the thread that created it.
    std::thread([] { VLOG_INFO("vexo_agent", "background work"); }).join();
    trace.finish(200);
  }
  VLOG_INFO("vexo_server", "after the request");
  for (const auto& record : capture.records()) {
    SCOPED_TRACE(record.message);
    // The start and finish messages share the words "processing request", so one search recognises
    // both.
    const bool inside =
        record.message == "handler failed" || record.message.find("processing request") != std::string::npos;
    ASSERT_EQ(record.spans.size(), inside ? 1u : 0u);
    if (!inside) continue;
    EXPECT_EQ(field(record.spans[0].fields, "method"), "POST");
    EXPECT_EQ(field(record.spans[0].fields, "uri"), "/api/v1/chats/c1?limit=2");
  }
  // Without this the loop would also pass if lines from other threads were not captured.
  EXPECT_TRUE(capture.contains(Level::Info, "background work"));
}

TEST(RequestTraceTest, NonServerErrorsWriteNoFailureLine) {
  common::ManualClock clock;
  for (const int status : {101, 200, 401, 404, 429, 499}) {
    SCOPED_TRACE(status);
    // A fresh capture for each status keeps the count exact: two records, the start and the
    // finish, and no failure line.
    const common::log::Capture capture;
    const RequestTrace trace("GET", "/ws", clock);
    trace.finish(status);
    EXPECT_FALSE(capture.contains(Level::Error, "request failed"));
    EXPECT_EQ(capture.records().size(), 2u);
  }
}

}  // namespace
}  // namespace vexo::server
