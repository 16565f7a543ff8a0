/*
 * Carries events from the copies of EventBus to one EventReceiver through a shared queue. Each
 * side announces its end in its own way: the last sending copy closes the queue through
 * SenderToken, while the receiver clears receiver_alive, which emit reads before it sends.
 * EventBusShared lives until both sides have let go of it.
 */
#include "tools/event_bus.hpp"

#include <atomic>

#include "common/channel.hpp"
#include "common/log.hpp"

namespace vexo::tools {

struct EventBusShared {
  common::Channel<ToolEvent> queue{common::Channel<ToolEvent>::kUnbounded};
  std::atomic<bool> receiver_alive{true};
};

// Shared by every copy of the sending handle; the last copy closes the queue.
struct EventBus::SenderToken {
  explicit SenderToken(std::shared_ptr<EventBusShared> s) : shared(std::move(s)) {}
  ~SenderToken() { shared->queue.close(); }
  std::shared_ptr<EventBusShared> shared;
};

ToolEvent ToolEvent::make(std::string source, std::string origin, nlohmann::json payload, Origin call_origin,
                          const common::Clock& clock) {
  const std::int64_t now = clock.now_unix_seconds();
  // A negative time is replaced before the cast, which would otherwise turn -1 into a huge
  // unsigned number.
  return ToolEvent{std::move(source), std::move(origin), std::move(payload),
                   now < 0 ? 0 : static_cast<std::uint64_t>(now), call_origin};
}

EventBus::EventBus(std::shared_ptr<EventBusShared> shared, std::shared_ptr<SenderToken> token)
    : shared_(std::move(shared)), token_(std::move(token)) {}

std::pair<EventBus, EventReceiver> EventBus::create() {
  auto shared = std::make_shared<EventBusShared>();
  auto token = std::make_shared<SenderToken>(shared);
  // The receiver gets no token: if it held one, the queue would stay open while it waits and
  // receive could not report the end.
  return {EventBus(shared, std::move(token)), EventReceiver(shared)};
}

void EventBus::emit(ToolEvent event) const {
  if (shared_->receiver_alive.load(std::memory_order_acquire)) {
    auto sent = shared_->queue.try_send(std::move(event));
    if (sent) {
      return;
    }
    // A failed send hands the event back. It was moved from above, and the warning needs its
    // source.
    event = std::move(sent.error().value);
  }
  VLOG_WARN("vexo_tools::events", "event bus: receiver dropped, event lost", {{"source", event.source}});
}

EventReceiver::EventReceiver(std::shared_ptr<EventBusShared> shared) : shared_(std::move(shared)) {}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
  if (this != &other) {
    release();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

EventReceiver::~EventReceiver() { release(); }

void EventReceiver::release() {
  // A moved-from receiver holds no queue, so its destructor does nothing.
  if (!shared_) {
    return;
  }
  // Cleared before the drain, so later emits stop adding to a queue that is being emptied.
  shared_->receiver_alive.store(false, std::memory_order_release);
  // Events still queued can never be taken; free them now rather than when the last sender goes.
  while (shared_->queue.try_receive()) {
  }
  shared_.reset();
}

std::expected<ToolEvent, common::RecvError> EventReceiver::receive(std::stop_token stop, common::Timeout timeout) {
  if (!shared_) {
    return std::unexpected(common::RecvError::Closed);
  }
  return shared_->queue.receive(std::move(stop), timeout);
}

}  // namespace vexo::tools
