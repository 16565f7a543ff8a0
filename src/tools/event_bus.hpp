#pragma once
// The tool event bus: an unbounded first-in-first-out queue of named events from many producers (the
// "emit" tool, the MCP endpoint, background workflow runs, inbound cloud messages) to one consumer, the
// workflow event dispatcher. Producers never wait and never learn whether the event was acted on.
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <utility>

#include "common/clock.hpp"
#include "common/wait.hpp"
#include "tools/tool.hpp"

namespace vexo::tools {

struct ToolEvent {
  std::string source;  // the event's name; subscriptions match on it
  std::string origin;  // who raised it
  nlohmann::json payload;
  std::uint64_t timestamp;  // Unix seconds when built; 0 for a clock before 1970
  // The origin of the call that raised it: automations it starts run with no more rights than that call.
  Origin call_origin;

  // An event stamped with the clock's current time.
  static ToolEvent make(std::string source, std::string origin, nlohmann::json payload, Origin call_origin,
                        const common::Clock& clock = common::SystemClock::instance());
};

class EventReceiver;
struct EventBusShared;  // the queue behind both sides

// The sending handle; cheap to copy, every copy sends into the same queue. When the last copy is gone the
// receiver sees the end of the queue after taking what is left.
class EventBus {
 public:
  // A new queue: its sending handle and its single receiving side.
  static std::pair<EventBus, EventReceiver> create();

  // Appends the event without waiting. When the receiver is gone the event is dropped and WARN
  // "event bus: receiver dropped, event lost" is logged with its source.
  void emit(ToolEvent event) const;

 private:
  struct SenderToken;
  EventBus(std::shared_ptr<EventBusShared> shared, std::shared_ptr<SenderToken> token);
  std::shared_ptr<EventBusShared> shared_;
  std::shared_ptr<SenderToken> token_;
};

// The receiving side; move-only, exactly one per queue. Dropping it makes later emits log their loss.
class EventReceiver {
 public:
  EventReceiver(EventReceiver&&) noexcept = default;
  EventReceiver& operator=(EventReceiver&&) noexcept;
  ~EventReceiver();

  // The oldest event, waiting while the queue is empty; RecvError::Closed once every sender is gone and
  // the queue is drained.
  std::expected<ToolEvent, common::RecvError> receive(std::stop_token stop = {}, common::Timeout timeout = {});

 private:
  friend class EventBus;
  explicit EventReceiver(std::shared_ptr<EventBusShared> shared);
  void release();
  std::shared_ptr<EventBusShared> shared_;
};

}  // namespace vexo::tools
