#pragma once
// OneShot<T>: hands exactly one value from one producer to one consumer. OneShot<T>::make() returns the
// connected Sender and Receiver. A Sender dropped without sending wakes the receiver with RecvError::Closed;
// a dropped Receiver makes send() hand the value back, so the producer can tell nobody is waiting.
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "common/wait.hpp"

namespace vexo::common {

template <class T>
class OneShot {
  struct State {
    std::mutex mutex;
    std::condition_variable_any ready;
    std::optional<T> value;
    bool sender_done = false;  // a value was sent or the sender is gone
    bool receiver_gone = false;
  };

 public:
  class Sender {
   public:
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        finish();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    ~Sender() { finish(); }

    // Delivers the value; hands it back if the receiver is gone or a value was already sent.
    std::expected<void, T> send(T value) {
      if (!state_) {
        return std::unexpected(std::move(value));
      }
      {
        std::lock_guard lock(state_->mutex);
        if (state_->receiver_gone || state_->sender_done) {
          return std::unexpected(std::move(value));
        }
        state_->value.emplace(std::move(value));
        state_->sender_done = true;
      }
      state_->ready.notify_all();
      return {};
    }

    // True once the receiver has been dropped: the result is no longer wanted.
    bool receiver_gone() const {
      if (!state_) {
        return true;
      }
      std::lock_guard lock(state_->mutex);
      return state_->receiver_gone;
    }

   private:
    friend class OneShot;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void finish() {
      if (!state_) {
        return;
      }
      {
        std::lock_guard lock(state_->mutex);
        state_->sender_done = true;
      }
      state_->ready.notify_all();
      state_.reset();
    }

    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        release();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // Waits for the value; RecvError::Closed if the sender went away without one (or it was already taken).
    std::expected<T, RecvError> receive(std::stop_token stop = {}, Timeout timeout = std::nullopt) {
      if (!state_) {
        return std::unexpected(RecvError::Closed);
      }
      std::unique_lock lock(state_->mutex);
      const WaitOutcome outcome = wait_ready(state_->ready, lock, stop, timeout, [&] { return state_->sender_done; });
      if (outcome == WaitOutcome::Stopped) {
        return std::unexpected(RecvError::Stopped);
      }
      if (outcome == WaitOutcome::TimedOut) {
        return std::unexpected(RecvError::TimedOut);
      }
      return take();
    }

    // The value if it has arrived: RecvError::Empty while the sender may still send.
    std::expected<T, RecvError> try_receive() {
      if (!state_) {
        return std::unexpected(RecvError::Closed);
      }
      std::lock_guard lock(state_->mutex);
      if (!state_->sender_done) {
        return std::unexpected(RecvError::Empty);
      }
      return take();
    }

   private:
    friend class OneShot;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // Caller holds the mutex and has seen sender_done.
    std::expected<T, RecvError> take() {
      if (!state_->value) {
        return std::unexpected(RecvError::Closed);
      }
      T value = std::move(*state_->value);
      state_->value.reset();
      return value;
    }

    void release() {
      if (!state_) {
        return;
      }
      std::lock_guard lock(state_->mutex);
      state_->receiver_gone = true;
    }

    std::shared_ptr<State> state_;
  };

  // A connected sender/receiver pair.
  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace vexo::common
