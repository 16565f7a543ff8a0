/*
 * Moves hub events to the socket without a thread of its own: publishing, resuming and a finished
 * send each run the same loop under one mutex. The loop pauses when held, out of events or at
 * kInFlight queued frames, and a later one of those calls picks it up again. A failed send or a
 * closed hub sets stopped_ for good and asks the connection to end.
 */
#include "server/ws/hub_forwarder.hpp"

#include <utility>

#include "common/log.hpp"
#include "server/ws/frame.hpp"

namespace vexo::server::ws {

HubForwarder::HubForwarder(ClientHub::Receiver receiver, std::shared_ptr<net::WebSocket> socket,
                           std::stop_source ending)
    : receiver_(std::move(receiver)), socket_(std::move(socket)), ending_(std::move(ending)) {}

void HubForwarder::hold() {
  const std::lock_guard lock(mutex_);
  held_ = true;
}

void HubForwarder::resume(bool authenticated) {
  bool end = false;
  {
    const std::lock_guard lock(mutex_);
    held_ = false;
    authenticated_ = authenticated;
    end = forward_locked();
  }
  // Requested after the lock is released, because stop callbacks run on this thread and one that
  // calls back here would deadlock.
  if (end) ending_.request_stop();
}

void HubForwarder::stop() {
  const std::lock_guard lock(mutex_);
  stopped_ = true;
}

void HubForwarder::forward() {
  bool end = false;
  {
    const std::lock_guard lock(mutex_);
    end = forward_locked();
  }
  if (end) ending_.request_stop();
}

void HubForwarder::sent(const std::expected<void, net::WsError>& result) {
  bool end = false;
  {
    const std::lock_guard lock(mutex_);
    --in_flight_;
    if (result) {
      end = forward_locked();
    } else if (!stopped_) {
      VLOG_DEBUG(kWsTarget, "ws reply send failed: " + result.error().message);
      stopped_ = true;
      end = true;
    }
  }
  if (end) ending_.request_stop();
}

bool HubForwarder::forward_locked() {
  while (!held_ && !stopped_ && in_flight_ < kInFlight) {
    auto frame = receiver_.try_next_frame();
    if (!frame) {
      // Closed only when the server goes away.
      if (frame.error() != ClientHub::Receiver::End::Closed) return false;
      stopped_ = true;
      return true;
    }
    // Events taken before sign-in are discarded, not saved for later.
    if (!authenticated_) continue;
    // Weak: a frame left in a transport that is torn down must not keep the connection alive.
    auto queued = socket_->queue_text(**frame, [weak = weak_from_this()](const auto& result) {
      if (const auto self = weak.lock()) self->sent(result);
    });
    if (!queued) {
      VLOG_DEBUG(kWsTarget, "ws reply send failed: " + queued.error().message);
      stopped_ = true;
      return true;
    }
    // Still under the lock, so a completion on another thread cannot decrement before this.
    ++in_flight_;
  }
  return false;
}

}  // namespace vexo::server::ws
