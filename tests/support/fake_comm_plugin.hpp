#pragma once
// A comms plugin for tests: reports the connection state it is given, records every message handed to it
// and answers with the outcome it is given.
#include <expected>
#include <functional>
#include <mutex>
#include <vector>

#include "comm/comm_manager.hpp"

namespace vexo::test {

class FakeCommPlugin final : public comm::CommPlugin {
 public:
  explicit FakeCommPlugin(bool connected = true) : connected_(connected) {}

  // The answer of every later send (success by default).
  void answer(std::expected<void, comm::CommError> outcome) {
    std::lock_guard lock(mutex_);
    outcome_ = std::move(outcome);
  }
  // Runs inside send, before the message is recorded.
  void on_send(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    on_send_ = std::move(action);
  }
  std::vector<comm::CommMessage> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

  bool is_connected() const override { return connected_; }
  std::expected<void, comm::CommError> send(comm::CommMessage message) override {
    std::function<void()> action;
    {
      std::lock_guard lock(mutex_);
      action = on_send_;
    }
    if (action) action();
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(message));
    return outcome_;
  }

 private:
  const bool connected_;
  mutable std::mutex mutex_;
  std::expected<void, comm::CommError> outcome_;
  std::function<void()> on_send_;
  std::vector<comm::CommMessage> sent_;
};

}  // namespace vexo::test
