#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vexo::ai
