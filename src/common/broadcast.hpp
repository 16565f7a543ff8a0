#pragma once
// Broadcast<T>: a fan-out ring of N slots. publish() never blocks; every receiver sees every item published
// after it subscribed, in order, unless it falls more than N items behind: then its next receive reports
// how many items it lost (BroadcastRecvError::Kind::Lagged with the exact count) and it continues from the
// oldest item still retained. Items are stored once as std::shared_ptr<const T> and shared by all receivers,
// so a slow receiver costs no copies; the ring keeps the last N items alive.
// Receivers share the ring's state, so they stay valid after the Broadcast is gone: its destructor closes it.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "common/wait.hpp"

namespace vexo::common {

// Why a broadcast receive returned no item.
struct BroadcastRecvError {
  enum class Kind {
    Lagged,    // the receiver fell behind; `skipped` items are lost, the next receive continues
    Closed,    // the broadcast is closed and this receiver has taken every retained item
    TimedOut,  // the timeout passed first
    Stopped,   // the stop token was triggered first
    Empty,     // a non-blocking receive found nothing new
  };
  Kind kind;
  std::uint64_t skipped = 0;  // only for Lagged
};

namespace broadcast_detail {

template <class T>
struct Ring {
  explicit Ring(std::size_t capacity) : slots(capacity < 1 ? 1 : capacity) {}

  // Sequence number of the oldest item still in the ring.
  std::uint64_t oldest() const { return next_seq > slots.size() ? next_seq - slots.size() : 0; }

  std::mutex mutex;
  std::condition_variable_any published;
  std::vector<std::shared_ptr<const T>> slots;  // item with sequence s lives in slots[s % size]
  std::uint64_t next_seq = 0;                   // sequence number the next published item gets
  std::size_t receivers = 0;
  bool closed = false;
};

}  // namespace broadcast_detail

template <class T>
class Broadcast {
 public:
  using Item = std::shared_ptr<const T>;

  // One subscriber's cursor into the ring. Movable, not copyable; use from one thread at a time.
  class Receiver {
   public:
    Receiver(Receiver&& other) noexcept : ring_(std::move(other.ring_)), cursor_(other.cursor_) {}
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        release();
        ring_ = std::move(other.ring_);
        cursor_ = other.cursor_;
      }
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // Next item in publish order, waiting while there is none; see BroadcastRecvError for the other outcomes.
    std::expected<Item, BroadcastRecvError> receive(std::stop_token stop = {}, Timeout timeout = std::nullopt) {
      std::unique_lock lock(ring_->mutex);
      const WaitOutcome outcome =
          wait_ready(ring_->published, lock, stop, timeout, [&] { return ring_->closed || cursor_ < ring_->next_seq; });
      if (outcome == WaitOutcome::Stopped) {
        return std::unexpected(BroadcastRecvError{BroadcastRecvError::Kind::Stopped});
      }
      if (outcome == WaitOutcome::TimedOut) {
        return std::unexpected(BroadcastRecvError{BroadcastRecvError::Kind::TimedOut});
      }
      return take();
    }

    // Next item if one is already published: Kind::Empty if none yet.
    std::expected<Item, BroadcastRecvError> try_receive() {
      std::lock_guard lock(ring_->mutex);
      return take();
    }

   private:
    friend class Broadcast;
    Receiver(std::shared_ptr<broadcast_detail::Ring<T>> ring, std::uint64_t cursor)
        : ring_(std::move(ring)), cursor_(cursor) {}

    // Caller holds the ring's mutex.
    std::expected<Item, BroadcastRecvError> take() {
      const std::uint64_t oldest = ring_->oldest();
      if (cursor_ < oldest) {
        const std::uint64_t skipped = oldest - cursor_;
        cursor_ = oldest;
        return std::unexpected(BroadcastRecvError{BroadcastRecvError::Kind::Lagged, skipped});
      }
      if (cursor_ < ring_->next_seq) {
        return ring_->slots[cursor_++ % ring_->slots.size()];
      }
      const auto kind = ring_->closed ? BroadcastRecvError::Kind::Closed : BroadcastRecvError::Kind::Empty;
      return std::unexpected(BroadcastRecvError{kind});
    }

    void release() {
      if (ring_) {
        std::lock_guard lock(ring_->mutex);
        --ring_->receivers;
      }
    }

    std::shared_ptr<broadcast_detail::Ring<T>> ring_;
    std::uint64_t cursor_;
  };

  // A ring that retains the last `capacity` items (at least 1).
  explicit Broadcast(std::size_t capacity) : ring_(std::make_shared<broadcast_detail::Ring<T>>(capacity)) {}
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;
  ~Broadcast() { close(); }

  // A receiver that will see every item published from now on.
  Receiver subscribe() {
    std::lock_guard lock(ring_->mutex);
    ++ring_->receivers;
    return Receiver(ring_, ring_->next_seq);
  }

  // Stores the item (overwriting the oldest when full) and wakes receivers. Returns how many receivers
  // exist; 0 means nobody will see it. Publishing after close() drops the item and returns 0.
  std::size_t publish(T value) { return publish_shared(std::make_shared<const T>(std::move(value))); }

  std::size_t publish_shared(Item item) {
    std::size_t receivers = 0;
    {
      std::lock_guard lock(ring_->mutex);
      if (ring_->closed) {
        return 0;
      }
      ring_->slots[ring_->next_seq % ring_->slots.size()] = std::move(item);
      ++ring_->next_seq;
      receivers = ring_->receivers;
    }
    ring_->published.notify_all();
    return receivers;
  }

  // Ends the stream: receivers take what is retained for them, then get Kind::Closed. Idempotent.
  void close() {
    {
      std::lock_guard lock(ring_->mutex);
      ring_->closed = true;
    }
    ring_->published.notify_all();
  }

  std::size_t receiver_count() const {
    std::lock_guard lock(ring_->mutex);
    return ring_->receivers;
  }

  std::size_t capacity() const { return ring_->slots.size(); }

 private:
  std::shared_ptr<broadcast_detail::Ring<T>> ring_;
};

}  // namespace vexo::common
