#pragma once
// A comms plugin for tests: reports the connection state it is given, records every message, connect and
// disconnect handed to it, answers with the outcomes it is given, and delivers inbound messages on demand
// through the handler it holds.
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "comm/comm_plugin.hpp"

namespace vexo::test {

class FakeCommPlugin final : public comm::CommPlugin {
 public:
  explicit FakeCommPlugin(bool connected = true, std::string name = "fake")
      : name_(std::move(name)), connected_(connected) {}

  // The answer of every later send (success by default).
  void answer(std::expected<void, comm::CommError> outcome) {
    std::lock_guard lock(mutex_);
    outcome_ = std::move(outcome);
  }
  // The answer of every later connect (success by default, which also marks the plugin connected).
  void answer_connect(std::expected<void, comm::CommError> outcome) {
    std::lock_guard lock(mutex_);
    connect_outcome_ = std::move(outcome);
  }
  void answer_disconnect(std::expected<void, comm::CommError> outcome) {
    std::lock_guard lock(mutex_);
    disconnect_outcome_ = std::move(outcome);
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
  std::vector<comm::CommConfig> connects() const {
    std::lock_guard lock(mutex_);
    return connects_;
  }
  int disconnects() const {
    std::lock_guard lock(mutex_);
    return disconnects_;
  }
  comm::MessageHandler handler() const {
    std::lock_guard lock(mutex_);
    return handler_;
  }
  // Hands the message to the held handler; false without one.
  bool deliver(comm::CommMessage message) const {
    const comm::MessageHandler handler = this->handler();
    if (!handler) return false;
    (*handler)(std::move(message));
    return true;
  }

  std::string_view name() const override { return name_; }
  std::string_view version() const override { return "0.0.1"; }
  comm::CommResult<void> connect(comm::CommConfig config) override {
    std::lock_guard lock(mutex_);
    connects_.push_back(std::move(config));
    if (connect_outcome_) connected_ = true;
    return connect_outcome_;
  }
  comm::CommResult<void> disconnect() override {
    std::lock_guard lock(mutex_);
    ++disconnects_;
    connected_ = false;
    return disconnect_outcome_;
  }
  bool is_connected() const override {
    std::lock_guard lock(mutex_);
    return connected_;
  }
  comm::CommResult<void> send(comm::CommMessage message) override {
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
  comm::CommResult<void> subscribe(std::string_view) override { return {}; }
  comm::CommResult<void> unsubscribe(std::string_view) override { return {}; }
  comm::CommResult<void> register_agent(std::string_view, const std::vector<std::string>&) override { return {}; }
  comm::CommResult<void> deregister_agent() override { return {}; }
  void set_message_handler(comm::MessageHandler handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

 private:
  const std::string name_;
  mutable std::mutex mutex_;
  bool connected_;
  std::expected<void, comm::CommError> outcome_;
  std::expected<void, comm::CommError> connect_outcome_;
  std::expected<void, comm::CommError> disconnect_outcome_;
  std::function<void()> on_send_;
  std::vector<comm::CommMessage> sent_;
  std::vector<comm::CommConfig> connects_;
  int disconnects_ = 0;
  comm::MessageHandler handler_;
};

}  // namespace vexo::test
