/*
 * Exercises the queue between event senders and their receiver: order and closing under concurrent
 * producers, the fate of events once the receiver is gone, and how an event gets its timestamp.
 * Sender handles can be copied, and the receiver sees the end only after the last one is dropped
 * and the queue is drained.
 */
#include "tools/event_bus.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/log.hpp"

namespace vexo::tools {
namespace {

TEST(EventBus, DeliversInOrderFromEveryProducerAndEndsWithTheLastSender) {
  auto [bus, receiver] = EventBus::create();
  constexpr int kPerProducer = 200;
  {
    std::vector<std::jthread> producers;
    for (int p = 0; p < 3; ++p) {
      producers.emplace_back([bus = bus, p] {
        for (int i = 0; i < kPerProducer; ++i) {
          bus.emit(ToolEvent{"p" + std::to_string(p), "test", nlohmann::json{{"i", i}}, 0, Origin::User});
        }
      });
    }
  }
  // The producers' copies went when their threads were joined at the end of the block above; with
  // this handle still alive the loop below would wait forever instead of ending with Closed.
  bus = EventBus::create().first;  // drop the last handle of the first queue
  int next[3] = {0, 0, 0};
  int total = 0;
  for (;;) {
    auto event = receiver.receive();
    if (!event) {
      EXPECT_EQ(event.error(), common::RecvError::Closed);
      break;
    }
    const int producer = event->source[1] - '0';
    // Producers interleave freely, so the index is checked per producer: p1's events must arrive
    // as 0, 1, 2 and so on, whatever comes between them.
    EXPECT_EQ(event->payload["i"], next[producer]) << event->source;
    ++next[producer];
    ++total;
  }
  EXPECT_EQ(total, 3 * kPerProducer);
}

TEST(EventBus, EventsAfterTheReceiverIsGoneAreLoggedAsLost) {
  auto [bus, receiver] = EventBus::create();
  // Sent while the receiver still exists, so it is not among the losses expected below.
  bus.emit(ToolEvent{"queued", "o", nlohmann::json::object(), 1, Origin::User});
  { auto gone = std::move(receiver); }
  common::log::Capture capture;
  bus.emit(ToolEvent{"first.lost", "o", nlohmann::json::object(), 1, Origin::User});
  bus.emit(ToolEvent{"second.lost", "o", nlohmann::json::object(), 1, Origin::User});
  std::vector<std::string> lost;
  for (const auto& record : capture.records()) {
    if (record.message == "event bus: receiver dropped, event lost") {
      EXPECT_EQ(record.level, common::log::Level::Warn);
      EXPECT_EQ(record.target, "vexo_tools::events");
      lost.push_back(record.fields.at(0).value);
    }
  }
  EXPECT_EQ(lost, (std::vector<std::string>{"first.lost", "second.lost"}));
}

TEST(EventBus, TimestampsComeFromTheClockAndNeverGoBelowZero) {
  const common::ManualClock now(1'700'000'123);
  EXPECT_EQ(ToolEvent::make("s", "o", {}, Origin::User, now).timestamp, 1'700'000'123u);
  // A negative clock reading becomes timestamp 0 instead of wrapping to a huge unsigned number.
  const common::ManualClock before_1970(-5);
  const ToolEvent event = ToolEvent::make("s", "o", nlohmann::json{{"k", 1}}, Origin::Comm, before_1970);
  EXPECT_EQ(event.timestamp, 0u);
  EXPECT_EQ(event.payload["k"], 1);
  EXPECT_EQ(event.call_origin, Origin::Comm);
}

}  // namespace
}  // namespace vexo::tools
