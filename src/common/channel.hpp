#pragma once
// Channel<T>: a bounded (or unbounded) multi-producer multi-consumer FIFO queue with close and cancellation.
// Producers block while it is full; consumers block while it is empty. After close() no new value is
// accepted, but receivers still drain what is queued before they see RecvError::Closed.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <mutex>
#include <stop_token>
#include <utility>

#include "common/wait.hpp"

namespace vexo::common {

// Why a send did not enqueue its value.
enum class SendError {
  Closed,   // the channel was closed
  Stopped,  // the stop token was triggered while waiting for room
  Full,     // a non-blocking send found no room
};

// A failed send hands the value back so the caller can retry, reroute or drop it deliberately.
template <class T>
struct SendFailure {
  SendError reason;
  T value;
};

template <class T>
class Channel {
 public:
  // A capacity of kUnbounded (0) never blocks senders.
  static constexpr std::size_t kUnbounded = 0;

  explicit Channel(std::size_t capacity) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Enqueues value, waiting while the channel is full; fails when closed or when stop is requested first.
  std::expected<void, SendFailure<T>> send(T value, std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    const WaitOutcome outcome = wait_ready(not_full_, lock, stop, std::nullopt, [&] { return closed_ || has_room(); });
    if (closed_) {
      return std::unexpected(SendFailure<T>{SendError::Closed, std::move(value)});
    }
    if (outcome != WaitOutcome::Ready) {
      pass_on_room(lock);
      return std::unexpected(SendFailure<T>{SendError::Stopped, std::move(value)});
    }
    return push(lock, std::move(value));
  }

  // Enqueues value only if there is room right now.
  std::expected<void, SendFailure<T>> try_send(T value) {
    std::unique_lock lock(mutex_);
    if (closed_) {
      return std::unexpected(SendFailure<T>{SendError::Closed, std::move(value)});
    }
    if (!has_room()) {
      return std::unexpected(SendFailure<T>{SendError::Full, std::move(value)});
    }
    return push(lock, std::move(value));
  }

  // Takes the oldest value, waiting while empty; RecvError::Closed once closed and drained.
  std::expected<T, RecvError> receive(std::stop_token stop = {}, Timeout timeout = std::nullopt) {
    std::unique_lock lock(mutex_);
    const WaitOutcome outcome = wait_ready(not_empty_, lock, stop, timeout, [&] { return closed_ || !items_.empty(); });
    if (outcome == WaitOutcome::Stopped) {
      pass_on_item(lock);
      return std::unexpected(RecvError::Stopped);
    }
    if (outcome == WaitOutcome::TimedOut) {
      return std::unexpected(RecvError::TimedOut);
    }
    if (items_.empty()) {
      return std::unexpected(RecvError::Closed);
    }
    return pop(lock);
  }

  // Takes the oldest value if one is queued: RecvError::Empty if none yet, Closed if closed and drained.
  std::expected<T, RecvError> try_receive() {
    std::unique_lock lock(mutex_);
    if (items_.empty()) {
      return std::unexpected(closed_ ? RecvError::Closed : RecvError::Empty);
    }
    return pop(lock);
  }

  // Refuses further sends and wakes every waiter; queued values stay receivable. Idempotent.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  bool is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // Number of queued values (a snapshot).
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

  std::size_t capacity() const { return capacity_; }

 private:
  bool has_room() const { return capacity_ == kUnbounded || items_.size() < capacity_; }

  std::expected<void, SendFailure<T>> push(std::unique_lock<std::mutex>& lock, T&& value) {
    items_.push_back(std::move(value));
    lock.unlock();
    not_empty_.notify_one();
    return {};
  }

  std::expected<T, RecvError> pop(std::unique_lock<std::mutex>& lock) {
    T value = std::move(items_.front());
    items_.pop_front();
    lock.unlock();
    not_full_.notify_one();
    return value;
  }

  // A waiter that leaves because of stop may have been the one a notify_one picked; hand that wake-up to
  // another waiter so a queued value or free slot is never left unnoticed.
  void pass_on_item(std::unique_lock<std::mutex>& lock) {
    const bool wake = !items_.empty();
    lock.unlock();
    if (wake) {
      not_empty_.notify_one();
    }
  }

  void pass_on_room(std::unique_lock<std::mutex>& lock) {
    const bool wake = has_room();
    lock.unlock();
    if (wake) {
      not_full_.notify_one();
    }
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable_any not_empty_;
  std::condition_variable_any not_full_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace vexo::common
