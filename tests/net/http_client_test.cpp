/*
 * Drives fetch and stream against a FakeHttpServer, which replays the replies a test has queued
 * and records the requests it saw. fetch returns head and body together, while stream hands the
 * head and then the chunks to callbacks. A pause before a body part creates the silences that the
 * timeout, cancellation and ordering tests rely on. A reply has to be queued before the request
 * that is meant to get it.
 */
#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_http_server.hpp"

namespace vexo::net {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::ScriptedResponse;

TEST(HttpClientTest, SendsMethodHeadersAndBodyAndReturnsResponse) {
  FakeHttpServer server;
  auto reply = ScriptedResponse::text(201, "{\"ok\":true}", "application/json");
  reply.headers.push_back({"X-Ratelimit-Remaining", "7"});
  server.enqueue(reply);
  HttpRequest request;
  request.method = "POST";
  request.url = server.base_url() + "/v1/messages?x=1";
  request.headers = {{"Content-Type", "application/json"}, {"x-api-key", "k"}};
  request.body = "{\"a\":1}";
  const auto response = fetch(request).value();
  EXPECT_EQ(response.head.status, 201);
  EXPECT_EQ(response.body, "{\"ok\":true}");
  // The reply spelled this name in mixed case, so the lookup has to ignore case.
  EXPECT_EQ(response.head.header("x-ratelimit-remaining"), "7");
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/v1/messages?x=1");
  EXPECT_EQ(seen.header("X-Api-Key"), "k");
  // An Expect header would ask the server for an interim 100 reply before the body is sent; the
  // request must not carry one.
  EXPECT_EQ(seen.header("Expect"), "");
  EXPECT_EQ(seen.body, "{\"a\":1}");
}

TEST(HttpClientTest, StreamsChunksAsTheyArriveAndHeadFirst) {
  FakeHttpServer server;
  auto reply = ScriptedResponse::event_stream({"data: 1\n\n", "data: 2\n\n"});
  reply.chunked = true;
  // The gap lets the first event be delivered alone; sent back to back, both could arrive in one
  // chunk and the list below would differ.
  reply.body[1].pause_before = 50ms;
  server.enqueue(reply);
  std::vector<std::string> events;
  // Set by the head callback, so a 0 left here would mean that callback did not run.
  int status_at_first_chunk = 0;
  HttpRequest request;
  request.url = server.base_url() + "/stream";
  const auto head = stream(
      request,
      [&](const HttpResponseHead& h) {
        status_at_first_chunk = h.status;
        EXPECT_EQ(h.header("content-type"), "text/event-stream");
        return true;
      },
      [&](std::string_view chunk) {
        events.emplace_back(chunk);
        return true;
      });
  ASSERT_TRUE(head);
  EXPECT_EQ(status_at_first_chunk, 200);
  EXPECT_EQ(events, (std::vector<std::string>{"data: 1\n\n", "data: 2\n\n"}));
}

TEST(HttpClientTest, IdleTimeoutEndsAStalledStream) {
  FakeHttpServer server;
  auto reply = ScriptedResponse::event_stream({"data: 1\n", "data: late\n"});
  // Far longer than the 200 ms idle timeout, so the second part must not be reached, while the
  // first has already been handed over.
  reply.body[1].pause_before = 1500ms;
  server.enqueue(reply);
  HttpRequest request;
  request.url = server.base_url();
  request.idle_timeout = 200ms;
  std::string received;
  const auto result = stream(request, nullptr, [&](std::string_view c) {
    received.append(c);
    return true;
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpError::Kind::IdleTimeout);
  EXPECT_EQ(received, "data: 1\n");
}

TEST(HttpClientTest, StopTokenCancelsPromptly) {
  FakeHttpServer server;
  auto reply = ScriptedResponse::event_stream({"data: 1\n", "data: never\n"});
  reply.body[1].pause_before = 1500ms;
  server.enqueue(reply);
  std::stop_source stop;
  HttpRequest request;
  request.url = server.base_url();
  const auto started = std::chrono::steady_clock::now();
  const auto result = stream(
      request, nullptr,
      [&](std::string_view) {
        stop.request_stop();  // as a reader would from another thread; the wake-up must still reach the poll
        // Returning true asks for more, so the Cancelled result has to come from the stop token.
        return true;
      },
      stop.get_token());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpError::Kind::Cancelled);
  // The next part is 1500 ms away; ending within 1000 ms shows that the cancellation did not wait
  // for it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1000ms);
}

TEST(HttpClientTest, ConnectionErrorsAndLimits) {
  HttpRequest refused;
  {
    // The server lives just long enough to lend its port, which gives a valid URL where nobody
    // listens.
    FakeHttpServer server;
    refused.url = server.base_url();
  }  // the port is closed now
  refused.connect_timeout = 2s;
  const auto result = fetch(refused);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, HttpError::Kind::Connect);

  FakeHttpServer server;
  server.enqueue(ScriptedResponse::text(200, std::string(1000, 'x')));
  HttpRequest big;
  big.url = server.base_url();
  // The last argument caps the body at 100 bytes, and the reply has 1000.
  const auto too_large = fetch(big, {}, 100);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().kind, HttpError::Kind::TooLarge);
}

TEST(HttpClientTest, ResetMidBodyIsAnError) {
  FakeHttpServer server;
  auto reply = ScriptedResponse::text(200, "partial");
  // Announces 100 bytes while "partial" has 7, so the reset leaves the body visibly incomplete and
  // fetch cannot take it for a whole one.
  reply.headers.push_back({"Content-Length", "100"});
  reply.reset_after = true;
  server.enqueue(reply);
  HttpRequest request;
  request.url = server.base_url();
  EXPECT_FALSE(fetch(request));
}

TEST(HttpClientTest, HeadArrivesBeforeAStalledBody) {
  FakeHttpServer server;
  auto reply = ScriptedResponse::event_stream({"data: late\n"});
  reply.body[0].pause_before = 300ms;
  server.enqueue(reply);
  HttpRequest request;
  request.url = server.base_url();
  std::chrono::steady_clock::time_point head_at, chunk_at;
  ASSERT_TRUE(stream(
      request,
      [&](const HttpResponseHead& head) {
        head_at = std::chrono::steady_clock::now();
        return head.status == 200;
      },
      [&](std::string_view) {
        chunk_at = std::chrono::steady_clock::now();
        return true;
      }));
  EXPECT_LT(head_at, chunk_at);
}

// The second part is due 500 ms after the first, and the consumer sleeps through 400 ms of that.
// About 100 ms of real waiting remains, which is under the 200 ms limit; if time spent in the
// callback counted as silence, the transfer would fail.
TEST(HttpClientTest, ASlowConsumerIsNotMistakenForAnIdlePeer) {
  FakeHttpServer server;
  auto reply = ScriptedResponse::event_stream({"data: 1\n", "data: 2\n"});
  reply.body[1].pause_before = 500ms;  // arrives soon after the consumer finished with the first
  server.enqueue(reply);
  HttpRequest request;
  request.url = server.base_url();
  request.idle_timeout = 200ms;
  int chunks = 0;
  const auto result = stream(request, nullptr, [&](std::string_view) {
    if (chunks++ == 0) std::this_thread::sleep_for(400ms);  // longer than the idle timeout
    return true;
  });
  EXPECT_TRUE(result) << (result ? "" : result.error().message);
}

}  // namespace
}  // namespace vexo::net
