#pragma once
// CommPlugin: the one interface behind which every messaging transport sits, with the records it moves.
// A plugin connects with a map of text settings, sends CommMessages, joins topics, announces the local agent
// and answers directory questions about loops and channels. Inbound messages are pushed: the owner hands the
// plugin one MessageHandler, called once per message that arrives.
//
// Every operation may be called from any thread at once; the blocking ones block their caller.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "comm/api/channels.hpp"
#include "comm/api/loops.hpp"
#include "comm/comm_error.hpp"

namespace vexo::comm {

// What a message is. The wire names are what to_string gives.
enum class CommMessageType : std::uint8_t {
  Message = 0,
  Mention = 1,
  Proposal = 2,
  Command = 3,
  Info = 4,
  Task = 5,
  TaskResult = 6,
  TaskStatus = 7,
  LoopChannel = 8,
};

// "message", "mention", "proposal", "command", "info", "task", "task_result", "task_status", "loop_channel".
std::string_view to_string(CommMessageType kind);

// One message sent through or delivered by a plugin. Text fields are empty rather than absent; messages this
// program sends have an empty `from` and no metadata.
struct CommMessage {
  std::string id;  // 36-character hyphenated lower-case hex; new random UUIDs on messages made here
  std::string from;
  std::string to;
  std::string topic;  // the stream ("dm", "installs", "chat", "agent_space", ...)
  std::string conversation_id;
  std::string content;
  CommMessageType kind = CommMessageType::Message;
  std::map<std::string, std::string> metadata;  // "agent_id", "agent_slug", "source_channel_id" on deliveries
  bool operator==(const CommMessage&) const = default;
};

// The settings a plugin connects with: "gateway", "api_server", "bot_id", "token", "data_dir".
using CommConfig = std::map<std::string, std::string>;

// The inbound handler, shared between the manager and the active plugin; safe to call from any thread. It
// runs on the plugin's reading thread, so it must only hand the message on and return.
using MessageHandler = std::shared_ptr<const std::function<void(CommMessage)>>;

class CommPlugin {
 public:
  virtual ~CommPlugin() = default;

  // The registry key ("corvanet", "loopback") and the plugin's version text.
  virtual std::string_view name() const = 0;
  virtual std::string_view version() const = 0;
  // Opens the transport; success means connected and delivering.
  virtual CommResult<void> connect(CommConfig config) = 0;
  // Closes the transport; is_connected() answers false afterwards.
  virtual CommResult<void> disconnect() = 0;
  // Answers at once, from the plugin's own state.
  virtual bool is_connected() const = 0;
  // Hands one message to the transport; NotConnected when there is none.
  virtual CommResult<void> send(CommMessage message) = 0;
  virtual CommResult<void> subscribe(std::string_view topic) = 0;
  virtual CommResult<void> unsubscribe(std::string_view topic) = 0;
  // Announces (or withdraws) the local agent.
  virtual CommResult<void> register_agent(std::string_view agent_id, const std::vector<std::string>& skills) = 0;
  virtual CommResult<void> deregister_agent() = 0;
  // Replaces the inbound handler.
  virtual void set_message_handler(MessageHandler handler) = 0;

  // Directory questions; a plugin without a directory answers "not supported".
  virtual CommResult<std::vector<api::LoopChannelInfo>> list_channels();
  virtual CommResult<std::vector<api::LoopInfo>> list_loops();
  virtual CommResult<api::LoopInfo> get_loop(std::string_view loop_id);
  virtual CommResult<std::vector<api::ChannelMessage>> channel_messages(std::string_view channel_id,
                                                                        std::int64_t limit);
  virtual CommResult<std::vector<api::ChannelMemberInfo>> channel_members(std::string_view channel_id);
};

}  // namespace vexo::comm
