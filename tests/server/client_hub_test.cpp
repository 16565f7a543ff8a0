/*
 * Exercises a hub that publishes typed JSON events to any number of receivers, which keep their
 * own place in the stream and their own loss count. Events enter through send and leave a receiver
 * by polling or by a waiting next, and both report an End value when there is no event to hand
 * out. A receiver that falls more than 256 events behind loses the oldest and gets an events_lost
 * event in their place. Listeners are the push side: the hub calls them on a publish and on close,
 * and they drain a receiver of their own. A receiver must be subscribed before the send it is
 * meant to see.
 */
#include "server/client_hub.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"

namespace vexo::server {
namespace {

using HubEnd = ClientHub::Receiver::End;

// Throws if the payload has no "n", so a test must take an events_lost notice, which carries
// "count" instead, off the receiver before using this.
int hub_seq(const std::shared_ptr<const HubEvent>& event) { return event->data.at("n").get<int>(); }

TEST(ClientHub, ReceiverSeesOnlyLaterEventsInOrder) {
  ClientHub hub;
  hub.send("chat_stream", {{"n", -1}});  // before anyone listens: dropped
  auto receiver = hub.subscribe();
  hub.send("chat_created", {{"n", 0}});
  hub.send("chat_complete", {{"n", 1}});

  auto first = receiver.try_next();
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->type, "chat_created");
  EXPECT_EQ(hub_seq(*first), 0);
  auto second = receiver.try_next();
  ASSERT_TRUE(second);
  EXPECT_EQ(hub_seq(*second), 1);
  EXPECT_EQ(receiver.try_next().error(), HubEnd::Empty);
}

TEST(ClientHub, FrameTextPutsDataBeforeType) {
  // The members are given as status, session_id, but nlohmann::json sorts object keys, so the
  // frame has session_id first.
  const HubEvent event{"chat_ack", {{"status", "accepted"}, {"session_id", "s1"}}};
  EXPECT_EQ(hub_frame_text(event), R"({"data":{"session_id":"s1","status":"accepted"},"type":"chat_ack"})");
  EXPECT_EQ(hub_frame_text(HubEvent{"ping", nullptr}), R"({"data":null,"type":"ping"})");
  // The byte 0xff is not valid UTF-8. It must come out as U+FFFD (ef bf bd), since a strict JSON
  // dump would throw on it.
  EXPECT_EQ(hub_frame_text(HubEvent{"x", "bad \xff"}), "{\"data\":\"bad \xef\xbf\xbd\",\"type\":\"x\"}");
}

TEST(ClientHub, SlowReceiverLosesTheOldestEventsAndIsWarnedAndToldOnce) {
  struct Case {
    int published;
    int lost;  // 0: nothing lost
  };
  // The loss is whatever exceeds the 256 events held for a receiver: 257 - 256 = 1, 300 - 256 =
  // 44, 1000 - 256 = 744.
  const Case cases[] = {{256, 0}, {257, 1}, {300, 44}, {1000, 744}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.published);
    common::log::Capture capture;
    ClientHub hub;
    auto slow = hub.subscribe();
    auto fast = hub.subscribe();
    std::vector<int> fast_seen;
    for (int n = 0; n < c.published; ++n) {
      hub.send("chat_stream", {{"n", n}});
      // Draining after every send keeps this receiver at most one event behind, so it loses
      // nothing while its neighbour on the same hub does.
      auto event = fast.try_next();
      ASSERT_TRUE(event);
      fast_seen.push_back(hub_seq(*event));
    }
    EXPECT_EQ(fast_seen.size(), static_cast<std::size_t>(c.published));
    EXPECT_EQ(fast.lost(), 0u);

    auto first = slow.try_next();
    ASSERT_TRUE(first);
    if (c.lost > 0) {
      // The notice comes first, in place of what was lost.
      EXPECT_EQ((*first)->type, "events_lost");
      EXPECT_EQ((*first)->data, nlohmann::json({{"count", c.lost}}));
      first = slow.try_next();
      ASSERT_TRUE(first);
    }
    std::vector<int> slow_seen{hub_seq(*first)};
    while (auto event = slow.try_next()) slow_seen.push_back(hub_seq(*event));
    // The notice does not use up one of the 256 places. With 300 published, the notice is followed
    // by events 44 to 299, which is 256 events.
    ASSERT_EQ(slow_seen.size(), 256u);
    EXPECT_EQ(slow_seen.front(), c.lost);
    EXPECT_EQ(slow_seen.back(), c.published - 1);
    EXPECT_EQ(slow.lost(), static_cast<std::uint64_t>(c.lost));

    const std::string warning = "ws client lagged by " + std::to_string(c.lost) + " messages, continuing";
    std::size_t warnings = 0;
    for (const auto& record : capture.records()) {
      if (record.message.starts_with("ws client lagged by")) {
        ++warnings;
        EXPECT_EQ(record.message, warning);
        EXPECT_EQ(record.level, common::log::Level::Warn);
        EXPECT_EQ(record.target, "vexo_server::handlers::ws");
      }
    }
    // One warning covers the whole gap, however many events it spans, and the receiver that kept
    // up causes none.
    EXPECT_EQ(warnings, c.lost == 0 ? 0u : 1u);
  }
}

TEST(ClientHub, EveryLagGetsItsOwnNoticeBeforeTheEventsThatFollow) {
  ClientHub hub;
  auto receiver = hub.subscribe();
  // Rounds of events published while the receiver is not drained, then drained by waiting receives.
  struct Round {
    int published;
    std::uint64_t lost;
  };
  // Each round starts with a drained receiver, so its loss is again the excess over 256: 344, 44,
  // none and 444.
  const Round rounds[] = {{600, 344}, {300, 44}, {256, 0}, {700, 444}};
  int next_seq = 0;
  std::uint64_t lost_so_far = 0;
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.published);
    const int first = next_seq;
    for (int n = 0; n < round.published; ++n) hub.send("chat_stream", {{"n", next_seq++}});
    if (round.lost > 0) {
      auto notice = receiver.next({}, std::chrono::seconds(10));
      ASSERT_TRUE(notice);
      EXPECT_EQ(hub_frame_text(**notice),
                R"({"data":{"count":)" + std::to_string(round.lost) + R"(},"type":"events_lost"})");
    }
    // Numbering runs on across rounds. The second round starts at 600 and loses 44, so the events
    // received are 644 to 899.
    for (int n = first + static_cast<int>(round.lost); n < next_seq; ++n) {
      auto event = receiver.next({}, std::chrono::seconds(10));
      ASSERT_TRUE(event);
      ASSERT_EQ((*event)->type, "chat_stream");
      ASSERT_EQ(hub_seq(*event), n);
    }
    EXPECT_EQ(receiver.try_next().error(), HubEnd::Empty);
    lost_so_far += round.lost;
    // The count adds up over the receiver's life and is not reset by a notice: 344, 388, 388, 832.
    EXPECT_EQ(receiver.lost(), lost_so_far);
  }
}

TEST(ClientHub, ConcurrentPublishersReachEveryReceiverInTheirOwnOrder) {
  ClientHub hub;
  auto a = hub.subscribe();
  auto b = hub.subscribe();
  constexpr int kPublishers = 4;
  constexpr int kEach = 60;  // 240 events fit the ring: nothing is lost
  {
    // The jthreads join when this vector leaves its scope, so all 240 events are published before
    // the first receiver is read.
    std::vector<std::jthread> publishers;
    for (int p = 0; p < kPublishers; ++p) {
      publishers.emplace_back([&hub, p] {
        // The number holds the publisher and its own counter: 2017 is publisher 2, event 17. That
        // works only while kEach stays at or below 1000.
        for (int i = 0; i < kEach; ++i) hub.send("tool_event", {{"n", p * 1000 + i}});
      });
    }
  }
  for (auto* receiver : {&a, &b}) {
    std::vector<int> last(kPublishers, -1);
    int count = 0;
    while (auto event = receiver->try_next()) {
      const int n = hub_seq(*event);
      // Only the order within one publisher is checked, because the interleaving of the four
      // threads may differ from run to run.
      EXPECT_GT(n % 1000, last[n / 1000]);
      last[n / 1000] = n % 1000;
      ++count;
    }
    EXPECT_EQ(count, kPublishers * kEach);
    EXPECT_EQ(receiver->lost(), 0u);
  }
}

TEST(ClientHub, WaitingReceiverEndsOnStopTimeoutOrClose) {
  ClientHub hub;
  auto receiver = hub.subscribe();

  std::stop_source stopped;
  // Stop is requested before the wait begins, so this call without a timeout returns instead of
  // blocking the test.
  stopped.request_stop();
  EXPECT_EQ(receiver.next(stopped.get_token()).error(), HubEnd::Stopped);
  EXPECT_EQ(receiver.next({}, std::chrono::milliseconds(1)).error(), HubEnd::TimedOut);

  // The send may happen before or during the wait below, and the receiver must get the event
  // either way.
  std::jthread publisher([&hub] { hub.send("update_ready", {{"n", 7}}); });
  auto event = receiver.next({}, std::chrono::seconds(10));
  ASSERT_TRUE(event);
  EXPECT_EQ(hub_seq(*event), 7);
  publisher.join();

  hub.send("update_error", {{"n", 8}});
  // Closing keeps what was already published. Event 8 is still delivered, event 9 comes after the
  // close and is dropped, and only then does the receiver report Closed.
  hub.close();
  hub.send("dropped", {{"n", 9}});
  auto held = receiver.next();
  ASSERT_TRUE(held);
  EXPECT_EQ(hub_seq(*held), 8);
  EXPECT_EQ(receiver.next().error(), HubEnd::Closed);
}

TEST(ClientHub, PublishingWithoutReceiversNeitherBlocksNorFails) {
  ClientHub hub;
  for (int n = 0; n < 1000; ++n) hub.send("chat_stream", {{"n", n}});
  EXPECT_EQ(hub.receiver_count(), 0u);
  {
    auto receiver = hub.subscribe();
    EXPECT_EQ(hub.receiver_count(), 1u);
    // A new receiver starts at the present: the 1000 earlier events are neither delivered nor
    // counted as lost, so there is no notice.
    EXPECT_EQ(receiver.try_next().error(), HubEnd::Empty);
  }
  EXPECT_EQ(hub.receiver_count(), 0u);
}

// Takes the frame of every event it is told of, on the publisher's thread, as a connection does.
struct FrameTaker final : ClientHub::Listener {
  explicit FrameTaker(ClientHub& hub) : receiver(hub.subscribe()) {}
  // Drains until the receiver has nothing more and records why it ended, so one call adds one
  // entry to ends.
  void published() override {
    while (true) {
      auto frame = receiver.try_next_frame();
      if (!frame) {
        ends.push_back(frame.error());
        return;
      }
      frames.push_back(**frame);
    }
  }
  ClientHub::Receiver receiver;
  std::vector<std::string> frames;
  std::vector<HubEnd> ends;
};

TEST(ClientHub, ListenersAreToldOfEachPublishAndTheCloseUntilTheyLeave) {
  ClientHub hub;
  auto kept = std::make_shared<FrameTaker>(hub);
  auto leaving = std::make_shared<FrameTaker>(hub);
  auto dropped = std::make_shared<FrameTaker>(hub);
  hub.listen(kept);
  hub.listen(leaving);
  hub.listen(dropped);

  hub.send("chat_ack", {{"status", "accepted"}, {"session_id", "s1"}});
  hub.unlisten(*leaving);
  // The hub must not keep a listener alive. After the reset no shared_ptr is left in the test, so
  // an expired weak_ptr shows that the hub does not own one.
  const std::weak_ptr<FrameTaker> gone = dropped;
  dropped.reset();
  hub.send("x", "bad \xff");
  hub.close();

  const std::vector<std::string> expected = {R"({"data":{"session_id":"s1","status":"accepted"},"type":"chat_ack"})",
                                             "{\"data\":\"bad \xef\xbf\xbd\",\"type\":\"x\"}"};
  EXPECT_EQ(kept->frames, expected);
  // Two publishes each end in Empty once their frame is taken, and the close makes the third call,
  // which finds Closed.
  EXPECT_EQ(kept->ends, (std::vector{HubEnd::Empty, HubEnd::Empty, HubEnd::Closed}));
  // It left after the first publish, so it has one frame and was not told of the close.
  EXPECT_EQ(leaving->frames, std::vector<std::string>(expected.begin(), expected.begin() + 1));
  EXPECT_EQ(leaving->ends, std::vector{HubEnd::Empty});
  EXPECT_TRUE(gone.expired());
}

}  // namespace
}  // namespace vexo::server
