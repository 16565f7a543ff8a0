/*
 * Checks a queue between threads: values leave in the order they were sent, a bounded channel
 * holds senders back when full, and receivers wait when it is empty. A send that fails hands its
 * value back beside the reason, so nothing is lost with it. Closing refuses new values but lets
 * queued ones be taken, while a stop request cancels only the calls that carry its token.
 */
#include "common/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace vexo::common {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, DeliversInSendOrderAndRefusesWhenFull) {
  Channel<std::string> channel(3);
  for (const char* text : {"a", "b", "c"}) {
    ASSERT_TRUE(channel.try_send(text).has_value());
  }
  const auto refused = channel.try_send("d");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().reason, SendError::Full);
  EXPECT_EQ(refused.error().value, "d");

  for (const char* text : {"a", "b", "c"}) {
    EXPECT_EQ(channel.receive().value(), text);
  }
  EXPECT_EQ(channel.try_receive().error(), RecvError::Empty);
}

TEST(ChannelTest, BlockedSenderCompletesOnceRoomIsMade) {
  Channel<int> channel(2);
  ASSERT_TRUE(channel.send(1).has_value());
  ASSERT_TRUE(channel.send(2).has_value());

  std::jthread sender([&] { EXPECT_TRUE(channel.send(3).has_value()); });
  // Whether or not the sender has reached its wait yet, the channel must never hold more than its capacity.
  EXPECT_EQ(channel.try_send(99).error().reason, SendError::Full);
  // This first receive makes the room that the blocked sender needs for 3; the third receive waits
  // for that value if it has not arrived yet.
  EXPECT_EQ(channel.receive().value(), 1);
  EXPECT_EQ(channel.receive().value(), 2);
  EXPECT_EQ(channel.receive().value(), 3);
  sender.join();
  EXPECT_EQ(channel.size(), 0u);
}

TEST(ChannelTest, CapacityZeroNeverBlocksSenders) {
  Channel<int> channel(Channel<int>::kUnbounded);
  for (int i = 0; i < 10'000; ++i) {
    ASSERT_TRUE(channel.try_send(i).has_value());
  }
  EXPECT_EQ(channel.size(), 10'000u);
  EXPECT_EQ(channel.receive().value(), 0);
}

TEST(ChannelTest, CloseLetsReceiversDrainThenReportsClosed) {
  Channel<std::unique_ptr<int>> channel(4);
  ASSERT_TRUE(channel.send(std::make_unique<int>(1)).has_value());
  ASSERT_TRUE(channel.send(std::make_unique<int>(2)).has_value());
  channel.close();

  const auto refused = channel.send(std::make_unique<int>(3));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().reason, SendError::Closed);
  ASSERT_NE(refused.error().value, nullptr);  // move-only values come back intact
  EXPECT_EQ(*refused.error().value, 3);
  EXPECT_EQ(channel.try_send(std::make_unique<int>(4)).error().reason, SendError::Closed);

  // Values queued before the close are still delivered, through the blocking and the non-blocking
  // call alike; Closed is reported only once the queue is empty.
  EXPECT_EQ(*channel.receive().value(), 1);
  EXPECT_EQ(*channel.try_receive().value(), 2);
  EXPECT_EQ(channel.receive().error(), RecvError::Closed);
  EXPECT_EQ(channel.try_receive().error(), RecvError::Closed);
  // Closed takes precedence over TimedOut, even with no time to wait.
  EXPECT_EQ(channel.receive({}, 0ms).error(), RecvError::Closed);
}

TEST(ChannelTest, CloseWakesBlockedReceiversAndSenders) {
  // Two channels, so that neither thread can free the other: the receiver finds nothing to take,
  // the sender finds no room, and only the closes below end their calls.
  Channel<int> empty(1);
  Channel<int> full(1);
  ASSERT_TRUE(full.send(7).has_value());

  std::jthread receiver([&] { EXPECT_EQ(empty.receive().error(), RecvError::Closed); });
  std::jthread sender([&] {
    const auto result = full.send(8);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().reason, SendError::Closed);
    EXPECT_EQ(result.error().value, 8);
  });
  empty.close();
  full.close();
  receiver.join();
  sender.join();
  EXPECT_EQ(full.receive().value(), 7);
}

TEST(ChannelTest, StopCancelsBlockedCallsWithoutLosingValues) {
  Channel<int> empty(1);
  Channel<int> full(1);
  ASSERT_TRUE(full.send(1).has_value());

  std::stop_source stop;
  // Counts threads that have begun, not threads that already wait. That is enough, since a call
  // that meets a stop already requested must report Stopped as well.
  std::atomic<int> started = 0;
  std::jthread receiver([&] {
    ++started;
    EXPECT_EQ(empty.receive(stop.get_token()).error(), RecvError::Stopped);
  });
  std::jthread sender([&] {
    ++started;
    const auto result = full.send(2, stop.get_token());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().reason, SendError::Stopped);
    EXPECT_EQ(result.error().value, 2);
  });
  while (started.load() < 2) {
    std::this_thread::yield();
  }
  stop.request_stop();
  receiver.join();
  sender.join();

  // The queued value is still there and the cancelled one was not slipped in.
  EXPECT_EQ(full.try_receive().value(), 1);
  EXPECT_EQ(full.try_receive().error(), RecvError::Empty);
  // A cancelled receiver leaves queued values for others.
  ASSERT_TRUE(empty.send(5).has_value());
  // The token is still stopped, so this call must leave the 5 in the queue for the receive below,
  // which passes no token.
  EXPECT_EQ(empty.receive(stop.get_token()).error(), RecvError::Stopped);
  EXPECT_EQ(empty.receive().value(), 5);
}

TEST(ChannelTest, ReceiveTimesOutOnlyWhenNothingArrives) {
  Channel<int> channel(1);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(channel.receive({}, 20ms).error(), RecvError::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 20ms);

  ASSERT_TRUE(channel.send(4).has_value());
  // A timeout of zero still takes a value that is already there.
  EXPECT_EQ(channel.receive({}, 0ms).value(), 4);

  std::jthread sender([&] { ASSERT_TRUE(channel.send(5).has_value()); });
  // The 10 seconds are only an upper limit; the call returns as soon as the value arrives.
  EXPECT_EQ(channel.receive({}, 10s).value(), 5);
}

// Many producers and consumers through a small buffer: every value arrives exactly once, each producer's
// values keep their order, and the buffer never exceeds its capacity.
TEST(ChannelTest, ManyProducersAndConsumersDeliverEachValueOnceInProducerOrder) {
  constexpr int kProducers = 4;
  constexpr int kConsumers = 3;
  constexpr int kPerProducer = 2000;
  constexpr std::size_t kCapacity = 4;
  Channel<int> channel(kCapacity);

  // One list per consumer, so the threads need no lock to record what they took.
  std::vector<std::vector<int>> received(kConsumers);
  std::atomic<bool> over_capacity = false;
  {
    std::vector<std::jthread> consumers;
    for (int c = 0; c < kConsumers; ++c) {
      consumers.emplace_back([&, c] {
        for (;;) {
          const auto value = channel.receive();
          if (!value) {
            ASSERT_EQ(value.error(), RecvError::Closed);
            return;
          }
          if (channel.size() > kCapacity) {
            over_capacity = true;
          }
          received[c].push_back(*value);
        }
      });
    }
    {
      // The inner block joins the producers before close() runs, so no send is refused. The close
      // then lets the consumers drain the rest and leave their loops, after which the outer block
      // can join them.
      std::vector<std::jthread> producers;
      for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
          for (int i = 0; i < kPerProducer; ++i) {
            // The value carries its origin: item 5 of producer 2 is 2 * 2000 + 5 = 4005, and 4005
            // / 2000 gives back 2.
            ASSERT_TRUE(channel.send(p * kPerProducer + i).has_value());
          }
        });
      }
    }
    channel.close();
  }

  EXPECT_FALSE(over_capacity);
  std::vector<int> seen(kProducers * kPerProducer, 0);
  for (const auto& values : received) {
    // Order is checked within one consumer's list, since nothing here records which of two
    // consumers took its value first. Starting at -1 lets a producer's first value, which may be
    // 0, pass.
    std::vector<int> last(kProducers, -1);
    for (const int value : values) {
      ++seen[value];
      const int producer = value / kPerProducer;
      EXPECT_LT(last[producer], value) << "producer " << producer << " reordered";
      last[producer] = value;
    }
  }
  for (std::size_t v = 0; v < seen.size(); ++v) {
    // A count of 0 means a lost value, 2 a value delivered twice.
    ASSERT_EQ(seen[v], 1) << "value " << v;
  }
}

}  // namespace
}  // namespace vexo::common
