/*
 * Checks a hub that hands each published item to its current receivers, each reading at its own
 * pace through its own cursor. The hub keeps a bounded number of items, so a receiver that falls
 * behind is told how many it lost and then goes on with the oldest item still held. Closing,
 * stopping and timing out come back as error kinds instead of values.
 */
#include "common/broadcast.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace vexo::common {
namespace {

using namespace std::chrono_literals;
using BroadcastKind = BroadcastRecvError::Kind;

// Everything a receiver can take without blocking: items as values, lag reports as -skipped.
std::vector<std::int64_t> broadcast_drain(Broadcast<int>::Receiver& receiver) {
  // Empty and Closed both end the loop, so a caller who cares which one it was must ask the
  // receiver again.
  std::vector<std::int64_t> out;
  for (;;) {
    const auto got = receiver.try_receive();
    if (got) {
      out.push_back(**got);
    } else if (got.error().kind == BroadcastKind::Lagged) {
      out.push_back(-static_cast<std::int64_t>(got.error().skipped));
    } else {
      return out;
    }
  }
}

TEST(BroadcastTest, EachReceiverGetsEveryLaterItemInOrder) {
  // The capacity exceeds the 200 items published below, so even a receiver whose thread starts
  // late cannot lag.
  Broadcast<int> hub(256);
  EXPECT_EQ(hub.publish(-1), 0u);  // nobody subscribed yet: not seen by anyone below
  std::vector<Broadcast<int>::Receiver> receivers;
  for (int i = 0; i < 3; ++i) {
    receivers.push_back(hub.subscribe());
  }
  std::vector<std::vector<int>> received(receivers.size());
  {
    // Leaving this block joins the threads, which makes it sound to read the received lists
    // afterwards. close() has to come inside the block: without it the receivers would wait for
    // more items and the join would hang.
    std::vector<std::jthread> threads;
    for (std::size_t r = 0; r < receivers.size(); ++r) {
      // r is captured by value because the loop variable changes while earlier threads run; each
      // thread touches only its own receiver and list.
      threads.emplace_back([&, r] {
        for (;;) {
          const auto got = receivers[r].receive();
          if (!got) {
            EXPECT_EQ(got.error().kind, BroadcastKind::Closed);
            return;
          }
          received[r].push_back(**got);
        }
      });
    }
    for (int i = 0; i < 200; ++i) {
      EXPECT_EQ(hub.publish(i), 3u);
    }
    hub.close();
  }
  std::vector<int> expected;
  for (int i = 0; i < 200; ++i) {
    expected.push_back(i);
  }
  for (const auto& items : received) {
    EXPECT_EQ(items, expected);
  }
}

TEST(BroadcastTest, LaggingReceiverLearnsExactlyHowManyItemsItLost) {
  struct LagCase {
    std::size_t capacity;
    int published_before_reading;
    int read_first;  // taken before the second batch
    int published_after;
    std::vector<std::int64_t> expected_rest;  // values, with -n for "lagged by n"
  };
  // With capacity 4 and 13 items (0 to 12), the hub still holds 9 to 12, so a cursor at 0 has lost
  // 9. With 2 items read and 7 more published (2 to 8), it holds 5 to 8 and the cursor at 2 has
  // lost 3.
  const LagCase cases[] = {
      {4, 3, 0, 0, {0, 1, 2}},        {4, 4, 0, 0, {0, 1, 2, 3}},
      {4, 5, 0, 0, {-1, 1, 2, 3, 4}}, {4, 13, 0, 0, {-9, 9, 10, 11, 12}},
      {1, 3, 0, 0, {-2, 2}},          {4, 2, 2, 7, {-3, 5, 6, 7, 8}},
      {4, 3, 1, 2, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", published " << c.published_before_reading << "+"
                                    << c.published_after);
    Broadcast<int> hub(c.capacity);
    auto receiver = hub.subscribe();
    int next = 0;
    for (int i = 0; i < c.published_before_reading; ++i) {
      hub.publish(next++);
    }
    for (int i = 0; i < c.read_first; ++i) {
      ASSERT_EQ(**receiver.try_receive(), i);
    }
    for (int i = 0; i < c.published_after; ++i) {
      hub.publish(next++);
    }
    EXPECT_EQ(broadcast_drain(receiver), c.expected_rest);
    EXPECT_EQ(receiver.try_receive().error().kind, BroadcastKind::Empty);
  }
}

TEST(BroadcastTest, ReceiversShareOneCopyOfEachItem) {
  Broadcast<std::vector<int>> hub(8);
  auto a = hub.subscribe();
  auto b = hub.subscribe();
  hub.publish(std::vector<int>(1000, 7));
  const auto from_a = a.receive();
  const auto from_b = b.receive();
  ASSERT_TRUE(from_a && from_b);
  // Compares addresses, not contents: equal vectors at two addresses would mean a copy per
  // receiver.
  EXPECT_EQ(from_a->get(), from_b->get());
}

TEST(BroadcastTest, CloseEndsReceiversAfterTheyDrained) {
  Broadcast<int> hub(2);
  auto lagging = hub.subscribe();
  for (int i = 0; i < 3; ++i) {
    hub.publish(i);
  }
  hub.close();
  // The receiver still exists, yet a closed hub counts nobody and drops the item, as the drain
  // below shows.
  EXPECT_EQ(hub.publish(3), 0u);

  EXPECT_EQ(broadcast_drain(lagging), (std::vector<std::int64_t>{-1, 1, 2}));
  EXPECT_EQ(lagging.receive().error().kind, BroadcastKind::Closed);
  EXPECT_EQ(lagging.receive({}, 10s).error().kind, BroadcastKind::Closed);
}

TEST(BroadcastTest, CloseWakesAnIdleReceiver) {
  Broadcast<int> hub(4);
  auto receiver = hub.subscribe();
  // The close may come before or after this thread starts to wait; the result must be Closed in
  // both orders.
  std::jthread waiter([&] { EXPECT_EQ(receiver.receive().error().kind, BroadcastKind::Closed); });
  hub.close();
}

TEST(BroadcastTest, ReceiverOutlivesTheBroadcast) {
  auto hub = std::make_optional<Broadcast<int>>(4);
  auto receiver = hub->subscribe();
  hub->publish(1);
  hub.reset();
  EXPECT_EQ(**receiver.receive(), 1);
  EXPECT_EQ(receiver.receive().error().kind, BroadcastKind::Closed);
}

TEST(BroadcastTest, StopAndTimeoutLeaveTheCursorInPlace) {
  Broadcast<int> hub(4);
  auto receiver = hub.subscribe();
  EXPECT_EQ(receiver.receive({}, 10ms).error().kind, BroadcastKind::TimedOut);

  std::stop_source stop;
  std::jthread stopper([&] { stop.request_stop(); });
  EXPECT_EQ(receiver.receive(stop.get_token()).error().kind, BroadcastKind::Stopped);
  stopper.join();

  hub.publish(42);
  // A stop already requested wins over a waiting item and does not consume it, so the next call
  // without a token still gets 42.
  EXPECT_EQ(receiver.receive(stop.get_token()).error().kind, BroadcastKind::Stopped);
  EXPECT_EQ(**receiver.receive({}, 10s), 42);
}

TEST(BroadcastTest, PublishCountsLiveReceivers) {
  Broadcast<int> hub(4);
  std::optional<Broadcast<int>::Receiver> first = hub.subscribe();
  auto second = hub.subscribe();
  EXPECT_EQ(hub.publish(1), 2u);

  auto moved = std::move(second);  // a moved-from receiver must not count twice when it goes away
  {
    auto assigned = hub.subscribe();
    // The assignment gives up the subscription that assigned held before, which leaves two: first
    // and the moved one.
    assigned = std::move(moved);
    EXPECT_EQ(hub.receiver_count(), 2u);
    first.reset();
    EXPECT_EQ(hub.publish(2), 1u);
    EXPECT_EQ(**assigned.receive(), 1);  // the moved receiver kept its cursor
  }
  EXPECT_EQ(hub.publish(3), 0u);
}

}  // namespace
}  // namespace vexo::common
