#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ai/provider.hpp"

namespace vexo::ai {
namespace {

TEST(StreamChannelTest, ReaderDroppingTheSenderEndsTheStreamAfterQueuedEvents) {
  auto [sender, receiver] = stream_channel();
  std::jthread reader([s = std::move(sender)]() mutable {
    s.send(StreamEvent::text_delta("a"));
    s.send(StreamEvent::done());
    s.send(StreamEvent::usage_event({1, 2, 0, 0}));
  });
  reader.join();
  std::vector<StreamEventKind> kinds;
  while (auto event = receiver.receive()) kinds.push_back(event->kind);
  EXPECT_EQ(kinds, (std::vector{StreamEventKind::Text, StreamEventKind::Done, StreamEventKind::Usage}));
}

TEST(StreamChannelTest, DroppedReceiverIsSeenByTheReaderAndUnblocksAFullChannel) {
  auto [sender, receiver] = stream_channel();
  for (std::size_t i = 0; i < kStreamCapacity; ++i) ASSERT_TRUE(sender.send(StreamEvent::text_delta("x")));
  std::jthread reader([&] {
    // The channel is full: this send waits until the receiver goes away, then fails.
    EXPECT_FALSE(sender.send(StreamEvent::text_delta("blocked")));
    EXPECT_TRUE(sender.receiver_gone());
  });
  { auto gone = std::move(receiver); }
  reader.join();
}

TEST(StreamChannelTest, DroppingTheReceiverStopsTheSendersTokenAndNothingElseDoes) {
  auto [sender, receiver] = stream_channel();
  const std::stop_token gone = sender.receiver_gone_token();
  ASSERT_TRUE(gone.stop_possible());
  // A reader blocked outside the channel wakes through the token.
  std::jthread reader([gone] {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    cv.wait(lock, gone, [] { return false; });
  });
  auto moved = std::move(receiver);
  sender.send(StreamEvent::done());
  EXPECT_FALSE(gone.stop_requested());  // moving the receiver or sending does not count as dropping it
  { auto dropped = std::move(moved); }
  reader.join();
  EXPECT_TRUE(gone.stop_requested());
}

}  // namespace
}  // namespace vexo::ai
