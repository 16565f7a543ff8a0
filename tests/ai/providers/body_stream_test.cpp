/*
 * Runs start_body_stream against a scripted HTTP server and checks both an accepted and a refused
 * answer. An accepted answer hands its body to a consumer, here a probe that turns callbacks into
 * one-shot messages which a test can await with a time limit. A refused answer comes back as a
 * value with its status and body, and the probe must hear nothing of it. The tests queue the
 * script on the server before they start the stream.
 */
#include "ai/providers/body_stream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

#include "common/oneshot.hpp"
#include "support/fake_http_server.hpp"

namespace vexo::ai::providers {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::ScriptedResponse;

net::HttpRequest body_stream_request(const FakeHttpServer& server) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = server.base_url() + "/stream";
  request.connect_timeout = 2s;
  // Longer than the pause scripted in the abandon test, so a stalled body there cannot end through
  // this timeout.
  request.idle_timeout = 10s;
  return request;
}

// Reports the first body bytes and how the body ended; abandoned() is driven by the test.
class BodyStreamProbe final : public BodyConsumer {
 public:
  BodyStreamProbe(std::stop_token abandon, common::OneShot<bool>::Sender first_bytes,
                  common::OneShot<std::string>::Sender ended)
      : abandon_(std::move(abandon)), first_bytes_(std::move(first_bytes)), ended_(std::move(ended)) {}

  std::stop_token abandoned() const override { return abandon_; }
  void on_accepted(const net::HttpResponseHead&, std::stop_token) override {}
  // The result of send is dropped because only the first block matters to the tests; later calls
  // use the same sender again.
  bool on_bytes(std::string_view) override {
    (void)first_bytes_.send(true);
    return true;
  }
  // An empty text stands for a complete body, so an error with an empty message would look like
  // success to the test.
  void on_end(const net::HttpError* error) override { (void)ended_.send(error == nullptr ? "" : error->message); }

 private:
  std::stop_token abandon_;
  common::OneShot<bool>::Sender first_bytes_;
  common::OneShot<std::string>::Sender ended_;
};

TEST(BodyStreamTest, AnAbandonedBodyEndsWithoutWaitingForTheStalledServer) {
  FakeHttpServer server;
  auto stalled = ScriptedResponse::event_stream({"first\n", "second\n"});
  // The second block is held back, which leaves the transfer waiting on the server when the test
  // abandons it.
  stalled.body[1].pause_before = 2500ms;
  server.enqueue(stalled);

  std::stop_source abandon;
  auto [first_tx, first_rx] = common::OneShot<bool>::make();
  auto [ended_tx, ended_rx] = common::OneShot<std::string>::make();
  auto started = start_body_stream(
      body_stream_request(server),
      std::make_unique<BodyStreamProbe>(abandon.get_token(), std::move(first_tx), std::move(ended_tx)), {});
  ASSERT_TRUE(started.has_value()) << started.error().message;
  ASSERT_TRUE(std::holds_alternative<BodyAccepted>(*started));
  // Waiting for the first block makes sure that the stop request meets a body already under way.
  ASSERT_TRUE(first_rx.receive({}, 5s).has_value());

  abandon.request_stop();
  // Well before the server's next bytes (2.5 s) or the idle timeout (10 s).
  const auto ended = ended_rx.receive({}, 1500ms);
  ASSERT_TRUE(ended.has_value()) << "the transfer went on after its body was abandoned";
  EXPECT_FALSE(ended->empty()) << "an abandoned body must not look complete";
}

TEST(BodyStreamTest, ARefusedAnswerKeepsItsBodyUpToTheLimit) {
  const std::string body(4096, 'e');
  const struct {
    const char* name;
    std::size_t limit;
    bool reset;
    std::string expected;
  } cases[] = {
      {"unlimited", std::numeric_limits<std::size_t>::max(), false, body},
      {"exactly at the limit", body.size(), false, body},
      {"cut within the first block", 100, false, body.substr(0, 100)},
      {"cut within the second block", 3000, false, body.substr(0, 3000)},
      {"failed before the limit", std::numeric_limits<std::size_t>::max(), true, ""},
  };
  for (const auto& c : cases) {
    FakeHttpServer server;
    auto refused = ScriptedResponse::text(503, "");
    // The 4096 bytes go out as two blocks of 2048. A limit of 100 therefore cuts the first block,
    // and 3000 cuts the second after 952 bytes.
    refused.body = {{body.substr(0, 2048), 0ms}, {body.substr(2048), 50ms}};
    refused.chunked = true;
    // The reset case expects an empty body, so blocks sent before the failure must not be passed
    // off as the answer.
    refused.reset_after = c.reset;
    server.enqueue(refused);

    auto [first_tx, first_rx] = common::OneShot<bool>::make();
    auto [ended_tx, ended_rx] = common::OneShot<std::string>::make();
    auto started = start_body_stream(
        body_stream_request(server),
        std::make_unique<BodyStreamProbe>(std::stop_token{}, std::move(first_tx), std::move(ended_tx)), {}, c.limit);
    ASSERT_TRUE(started.has_value()) << c.name << ": " << started.error().message;
    const auto* answer = std::get_if<BodyRefused>(&*started);
    ASSERT_NE(answer, nullptr) << c.name;
    EXPECT_EQ(answer->head.status, 503) << c.name;
    EXPECT_EQ(answer->body, c.expected) << c.name << ": " << answer->body.size() << " bytes";
    EXPECT_FALSE(ended_rx.receive({}, 0ms).has_value()) << c.name << ": a refused body went to the consumer";
  }
}

}  // namespace
}  // namespace vexo::ai::providers
