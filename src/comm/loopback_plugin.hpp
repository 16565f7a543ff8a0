#pragma once
// LoopbackPlugin: the in-process comms plugin. It opens nothing and moves no message anywhere; it keeps the
// state a transport would have (connected, subscribed topics, the registered agent, the handler) and enforces
// the "not connected" rule. Start-up registers it beside the cloud plugin; nothing makes it active.
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

#include "comm/comm_plugin.hpp"

namespace vexo::comm {

class LoopbackPlugin final : public CommPlugin {
 public:
  std::string_view name() const override { return "loopback"; }
  std::string_view version() const override { return "1.0.0"; }
  CommResult<void> connect(CommConfig config) override;
  // Forgets the topics; the agent id and the handler survive.
  CommResult<void> disconnect() override;
  bool is_connected() const override;
  // Logged and dropped; the handler never sees it.
  CommResult<void> send(CommMessage message) override;
  CommResult<void> subscribe(std::string_view topic) override;
  CommResult<void> unsubscribe(std::string_view topic) override;
  CommResult<void> register_agent(std::string_view agent_id, const std::vector<std::string>& skills) override;
  CommResult<void> deregister_agent() override;
  void set_message_handler(MessageHandler handler) override;

  std::set<std::string> topics() const;
  std::string agent_id() const;

 private:
  mutable std::shared_mutex mutex_;
  std::string agent_id_;
  std::set<std::string> topics_;
  MessageHandler handler_;
  bool connected_ = false;
};

}  // namespace vexo::comm
