#pragma once
// CorvanetPlugin: the comms plugin of the cloud gateway ("corvanet"). One WebSocket connection at a time,
// binary frames both ways. A connect dials, sends CONNECT, waits for AUTH_OK and hands the live socket to
// one reader, one writer and one registry thread, then joins the fixed streams. The writer pings every
// period; a link on which nothing (frame or pong) arrives for three periods is ended as dead. A connection
// whose threads end on their own clears is_connected, so the reconnect supervisor dials again.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "comm/api/api_client.hpp"
#include "comm/comm_plugin.hpp"
#include "comm/corvanet/conversation_registry.hpp"
#include "comm/dev_log.hpp"
#include "comm/message_dedup.hpp"
#include "common/clock.hpp"

namespace vexo::comm::corvanet {

// The streams joined at every connect, in order.
inline constexpr std::string_view kStreams[] = {"dm", "installs", "chat", "account", "voice"};

// Every wait of the plugin; tests shorten them.
struct PluginTimings {
  common::Clock::Duration ping_period = std::chrono::seconds(15);
  int dead_after_periods = 3;  // silent ping periods after which the link counts as dead
  std::chrono::milliseconds auth_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds dial_timeout{std::chrono::seconds(15)};
};

class CorvanetPlugin final : public CommPlugin {
 public:
  explicit CorvanetPlugin(PluginTimings timings = {}, common::Clock& clock = common::SystemClock::instance());
  ~CorvanetPlugin() override;
  CorvanetPlugin(const CorvanetPlugin&) = delete;
  CorvanetPlugin& operator=(const CorvanetPlugin&) = delete;

  std::string_view name() const override { return "corvanet"; }
  std::string_view version() const override { return "4.0.0"; }
  // Needs "gateway", "bot_id" and "token"; "api_server" and "data_dir" are optional. A failed connect keeps
  // the working connection, if any; a successful one replaces it.
  CommResult<void> connect(CommConfig config) override;
  CommResult<void> disconnect() override;
  bool is_connected() const override { return connected_.load(); }
  // Queues a SEND to the message's conversation, else to the agent space or direct conversation of `to`.
  CommResult<void> send(CommMessage message) override;
  // Queues a JOIN for the topic.
  CommResult<void> subscribe(std::string_view topic) override;
  CommResult<void> unsubscribe(std::string_view) override { return {}; }
  CommResult<void> register_agent(std::string_view, const std::vector<std::string>&) override { return {}; }
  CommResult<void> deregister_agent() override { return {}; }
  // Serves from the next connect on.
  void set_message_handler(MessageHandler handler) override;

  CommResult<std::vector<api::LoopChannelInfo>> list_channels() override;
  CommResult<std::vector<api::LoopInfo>> list_loops() override;
  CommResult<api::LoopInfo> get_loop(std::string_view loop_id) override;
  CommResult<std::vector<api::ChannelMessage>> channel_messages(std::string_view channel_id,
                                                                std::int64_t limit) override;
  CommResult<std::vector<api::ChannelMemberInfo>> channel_members(std::string_view channel_id) override;

  // The account plan of the last AUTH_OK that named one (empty until then).
  std::string plan() const;
  // A copy of the joined conversations.
  ConversationRegistry registry() const;

  struct Connection;

 private:
  std::shared_ptr<const api::ApiClient> api() const;
  CommResult<void> enqueue(const std::shared_ptr<Connection>& connection, std::string frame);
  std::shared_ptr<DevLog> dev_log() const;
  // Installs a new live connection in place of the previous one, which is stopped first.
  void hand_over(std::shared_ptr<Connection> connection, std::shared_ptr<const api::ApiClient> api);
  // A connection's thread ended on its own: the others of that connection stop, and when it is the current
  // one the plugin reports itself disconnected.
  void connection_ended(Connection& connection);
  void read_loop(Connection& connection, MessageHandler handler, std::shared_ptr<DevLog> log);
  void write_loop(Connection& connection);
  void registry_loop(Connection& connection);
  void keep_alive_tick(Connection& connection);

  const PluginTimings timings_;
  common::Clock& clock_;
  std::atomic<bool> connected_{false};
  MessageDedup dedup_;  // kept across reconnects: a redelivery after a reconnect is still a repeat

  mutable std::shared_mutex link_mutex_;
  MessageHandler handler_;
  std::shared_ptr<Connection> current_;
  std::shared_ptr<const api::ApiClient> api_;
  std::mutex connect_mutex_;  // one connect at a time: two would race for the hand-over

  mutable std::mutex state_mutex_;
  std::string bot_id_;
  std::string plan_;
  std::shared_ptr<DevLog> dev_log_;

  mutable std::shared_mutex registry_mutex_;
  ConversationRegistry registry_;
};

}  // namespace vexo::comm::corvanet
