/*
 * Exercises a channel that carries one value from a sender to a receiver, both made as a pair. The
 * tests follow the ways a wait can end: a value, a dropped sender, a stop request or a timeout,
 * with RecvError telling the failures apart. Sending fails once a value has been sent or the
 * receiver is gone, and the error then holds the unsent value.
 */
#include "common/oneshot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace vexo::common {
namespace {

using namespace std::chrono_literals;

TEST(OneShotTest, ValueCrossesThreadsOnce) {
  auto [sender, receiver] = OneShot<std::unique_ptr<std::string>>::make();
  EXPECT_EQ(receiver.try_receive().error(), RecvError::Empty);
  std::jthread producer([&sender] { ASSERT_TRUE(sender.send(std::make_unique<std::string>("done")).has_value()); });

  const auto got = receiver.receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(**got, "done");
  // The value can arrive before send() has returned in the producer, so this join keeps the second
  // send from using the sender at the same time.
  producer.join();

  const auto again = sender.send(std::make_unique<std::string>("twice"));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(*again.error(), "twice");  // a second value is handed back, not swallowed
  EXPECT_EQ(receiver.receive().error(), RecvError::Closed);
}

TEST(OneShotTest, DroppedSenderWakesReceiverWithClosed) {
  auto [sender, receiver] = OneShot<int>::make();
  // The optional lets the other thread destroy the live sender, while the moved-from one stays
  // until the test ends.
  std::optional<OneShot<int>::Sender> held(std::move(sender));
  std::jthread dropper([&held] { held.reset(); });
  EXPECT_EQ(receiver.receive().error(), RecvError::Closed);
}

TEST(OneShotTest, SenderMovedAwayStillDeliversThroughItsNewOwner) {
  auto [sender, receiver] = OneShot<int>::make();
  OneShot<int>::Sender moved = std::move(sender);
  EXPECT_EQ(receiver.try_receive().error(), RecvError::Empty);  // the moved-from husk did not close it
  ASSERT_TRUE(moved.send(5).has_value());
  EXPECT_EQ(receiver.receive().value(), 5);
}

TEST(OneShotTest, DroppedReceiverHandsTheValueBack) {
  auto [sender, receiver] = OneShot<int>::make();
  EXPECT_FALSE(sender.receiver_gone());
  { auto gone = std::move(receiver); }
  EXPECT_TRUE(sender.receiver_gone());
  const auto result = sender.send(9);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), 9);
}

TEST(OneShotTest, StopAndTimeoutDoNotConsumeTheLaterValue) {
  auto [sender, receiver] = OneShot<int>::make();
  EXPECT_EQ(receiver.receive({}, 10ms).error(), RecvError::TimedOut);

  std::stop_source stop;
  std::jthread stopper([&stop] { stop.request_stop(); });
  // The stop may come before or during the wait; both must give Stopped.
  EXPECT_EQ(receiver.receive(stop.get_token()).error(), RecvError::Stopped);
  stopper.join();

  ASSERT_TRUE(sender.send(3).has_value());
  EXPECT_EQ(receiver.receive({}, 10s).value(), 3);
}

}  // namespace
}  // namespace vexo::common
