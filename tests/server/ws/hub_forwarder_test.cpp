/*
 * Drives a HubForwarder between a real ClientHub and a fake socket and compares the exact frames
 * written. Events published while the forwarder is held stay in the hub; resume(true) then
 * delivers them, while resume(false) lets them go unsent. The fake socket keeps the completion
 * callback of each queued frame until the test settles it, so the limit on frames in flight and
 * the loss of old events can be checked step by step. A failed frame or a closed hub shows up as a
 * stop request on the stop_source that the forwarder was given.
 */
#include "server/ws/hub_forwarder.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vexo::server::ws {
namespace {

// A socket that puts every frame on its wire at once but reports a queued frame as sent only when the test
// says so, the way a client that does not read leaves frames waiting in the transport.
class HeldSocket final : public net::WebSocket {
 public:
  // Direct replies such as "pong" take this path. They have no callback, so waiting() does not
  // count them.
  std::expected<void, net::WsError> send_text(std::string_view text) override {
    const std::lock_guard lock(mutex_);
    wire_.emplace_back(text);
    return {};
  }
  // Text and callback are stored under one lock, so wire_ and waiting_ stay in the same order.
  std::expected<void, net::WsError> queue_text(std::string text, net::WsSent sent) override {
    const std::lock_guard lock(mutex_);
    wire_.push_back(std::move(text));
    waiting_.push_back(std::move(sent));
    return {};
  }
  std::expected<void, net::WsError> send_binary(std::string_view) override { return {}; }
  std::expected<void, net::WsError> ping() override { return {}; }
  std::expected<net::WsMessage, net::WsError> receive(std::stop_token,
                                                      std::optional<std::chrono::milliseconds>) override {
    return std::unexpected(net::WsError{});
  }
  void close(int, std::string_view) override {}
  void abort(std::string_view) override {}
  bool is_open() const override { return true; }

  // Reports the oldest waiting frame as sent, or as failed.
  void settle_oldest(bool ok) {
    // The callback is moved out under the lock but called after it is released: it can make the
    // forwarder queue its next frame, and queue_text() would then block on the same mutex. At
    // least one frame must be waiting, as front() on an empty deque is undefined.
    net::WsSent sent;
    {
      const std::lock_guard lock(mutex_);
      sent = std::move(waiting_.front());
      waiting_.pop_front();
    }
    if (ok) {
      sent({});
    } else {
      sent(std::unexpected(net::WsError{net::WsError::Kind::Failed, 0, 0, "broken pipe"}));
    }
  }
  std::vector<std::string> wire() const {
    const std::lock_guard lock(mutex_);
    return wire_;
  }
  std::size_t waiting() const {
    const std::lock_guard lock(mutex_);
    return waiting_.size();
  }

 private:
  mutable std::mutex mutex_;
  // Grows only, so it is the full history of frames in order, settled or not.
  std::vector<std::string> wire_;
  std::deque<net::WsSent> waiting_;
};

// Builds the expected frame with the production formatter, so these tests check order and
// selection rather than the format. lost_notice() spells its JSON out instead.
std::string frame_of(const std::string& type, int n) { return hub_frame_text(HubEvent{type, {{"n", n}}}); }
std::string lost_notice(int count) {
  return R"({"data":{"count":)" + std::to_string(count) + R"(},"type":"events_lost"})";
}

class HubForwarderTest : public ::testing::Test {
 protected:
  // Without listen() the forwarder would not be told of new events.
  HubForwarderTest() { hub_.listen(forwarder_); }

  ClientHub hub_;
  std::shared_ptr<HeldSocket> socket_ = std::make_shared<HeldSocket>();
  std::stop_source ending_;
  // Declared last because its initializer uses the three members above. Copies of a stop_source
  // share one state, so ending_ shows a stop requested through the forwarder.
  std::shared_ptr<HubForwarder> forwarder_ = std::make_shared<HubForwarder>(hub_.subscribe(), socket_, ending_);
};

TEST_F(HubForwarderTest, EventsWaitWhileAFrameIsHandledAndFollowItsReplies) {
  // Not signed in yet: the event that follows is dropped for good and is absent from the expected
  // frames.
  forwarder_->resume(false);
  hub_.send("before_sign_in", {{"n", 0}});
  forwarder_->hold();
  hub_.send("during_sign_in", {{"n", 1}});
  (void)socket_->send_text("auth_ok");
  // The held event goes out here, after "auth_ok", which was written during the hold.
  forwarder_->resume(true);
  hub_.send("signed_in", {{"n", 2}});
  forwarder_->hold();
  hub_.send("during_frame", {{"n", 3}});
  (void)socket_->send_text("pong");
  forwarder_->resume(true);

  const std::vector<std::string> expected = {"auth_ok", frame_of("during_sign_in", 1), frame_of("signed_in", 2), "pong",
                                             frame_of("during_frame", 3)};
  EXPECT_EQ(socket_->wire(), expected);
  EXPECT_FALSE(ending_.stop_requested());
}

TEST_F(HubForwarderTest, AClientThatDoesNotReadHoldsFewFramesAndLosesTheOldestEventsInstead) {
  forwarder_->resume(true);
  constexpr int kEvents = 1000;
  for (int n = 0; n < kEvents; ++n) hub_.send("bulk", {{"n", n}});
  // Nothing has been settled, so the forwarder stops at its limit and leaves the rest in the hub.
  EXPECT_EQ(socket_->waiting(), HubForwarder::kInFlight);

  // Each settled frame frees one place, which the forwarder refills from the hub, so the loop ends
  // only when the hub has nothing left.
  while (socket_->waiting() > 0) {
    socket_->settle_oldest(true);
    EXPECT_LE(socket_->waiting(), HubForwarder::kInFlight);
  }
  // The frames already in the socket, the notice of what was lost, then the events still held.
  constexpr int kInFlight = static_cast<int>(HubForwarder::kInFlight);
  constexpr int kHeld = static_cast<int>(ClientHub::kCapacity);
  std::vector<std::string> expected;
  for (int n = 0; n < kInFlight; ++n) expected.push_back(frame_of("bulk", n));
  expected.push_back(lost_notice(kEvents - kInFlight - kHeld));
  // With a capacity of 256 these are events 744 to 999. All between the in-flight frames and 744
  // were pushed out, and the notice counts them.
  for (int n = kEvents - kHeld; n < kEvents; ++n) expected.push_back(frame_of("bulk", n));
  EXPECT_EQ(socket_->wire(), expected);
  EXPECT_FALSE(ending_.stop_requested());
}

TEST_F(HubForwarderTest, EventsLostWhileAFrameIsHandledAreNoticedOnlyBySignedInConnections) {
  constexpr int kPublished = 300;  // 44 more than the hub holds
  constexpr int kLost = kPublished - static_cast<int>(ClientHub::kCapacity);
  for (const bool signed_in : {false, true}) {
    SCOPED_TRACE(signed_in);
    // Each pass has its own hub, socket and forwarder, so losses of the first pass cannot show up
    // in the second.
    ClientHub hub;
    auto socket = std::make_shared<HeldSocket>();
    std::stop_source ending;
    auto forwarder = std::make_shared<HubForwarder>(hub.subscribe(), socket, ending);
    hub.listen(forwarder);
    // Held from the start, as while the connection's first frame is handled: nothing is taken from the hub.
    for (int n = 0; n < kPublished; ++n) hub.send("bulk", {{"n", n}});
    EXPECT_TRUE(socket->wire().empty());
    forwarder->resume(signed_in);
    while (socket->waiting() > 0) socket->settle_oldest(true);

    std::vector<std::string> expected;
    if (signed_in) {
      expected.push_back(lost_notice(kLost));
      // Events 0 to 43 were pushed out, so the notice says 44 and delivery starts with event 44.
      // Without sign-in, neither notice nor events are written.
      for (int n = kLost; n < kPublished; ++n) expected.push_back(frame_of("bulk", n));
    }
    EXPECT_EQ(socket->wire(), expected);
    // Later events flow as before, with no second notice.
    hub.send("after", {{"n", 0}});
    while (socket->waiting() > 0) socket->settle_oldest(true);
    if (signed_in) expected.push_back(frame_of("after", 0));
    EXPECT_EQ(socket->wire(), expected);
    EXPECT_FALSE(ending.stop_requested());
  }
}

TEST_F(HubForwarderTest, AFailedFrameOrTheHubClosingEndsTheConnection) {
  forwarder_->resume(true);
  hub_.send("one", {{"n", 1}});
  hub_.send("two", {{"n", 2}});
  socket_->settle_oldest(true);
  EXPECT_FALSE(ending_.stop_requested());
  // The second frame fails after the first succeeded, so one failure is enough to end the
  // connection.
  socket_->settle_oldest(false);
  EXPECT_TRUE(ending_.stop_requested());
  hub_.send("three", {{"n", 3}});
  // "three" is missing: after a failure no further event is written.
  EXPECT_EQ(socket_->wire(), (std::vector{frame_of("one", 1), frame_of("two", 2)}));

  // A second forwarder with its own stop_source, so the stop seen below can come only from closing
  // this hub.
  ClientHub closing;
  std::stop_source closed;
  auto forwarder = std::make_shared<HubForwarder>(closing.subscribe(), socket_, closed);
  closing.listen(forwarder);
  forwarder->resume(true);
  closing.close();
  EXPECT_TRUE(closed.stop_requested());
}

}  // namespace
}  // namespace vexo::server::ws
