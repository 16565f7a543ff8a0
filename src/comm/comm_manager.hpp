#pragma once
// CommManager: the registry slot of the cloud comms plugin that is active right now, and the one road by which
// the rest of the server sends a message to a cloud conversation. The plugins themselves (the cloud gateway
// and its peers) implement CommPlugin; the manager only picks the active one and hands the message over.
#include <expected>
#include <memory>
#include <shared_mutex>
#include <string>

namespace vexo::comm {

// What a message is; replies to a conversation are plain messages.
enum class CommMessageType { Message };

// One message to or from a cloud conversation.
struct CommMessage {
  std::string id;  // a version-4 UUID chosen by the sender
  std::string from;
  std::string to;
  std::string topic;
  std::string conversation_id;
  std::string content;
  CommMessageType kind = CommMessageType::Message;
  bool operator==(const CommMessage&) const = default;
};

// The failure of a comms operation: the two the manager finds itself, or a plugin's own text.
class CommError {
 public:
  enum class Kind { NoActivePlugin, NotConnected, Plugin };

  static CommError no_active_plugin() { return CommError(Kind::NoActivePlugin, {}); }
  static CommError not_connected() { return CommError(Kind::NotConnected, {}); }
  static CommError plugin(std::string text) { return CommError(Kind::Plugin, std::move(text)); }

  Kind kind() const { return kind_; }
  // "no active plugin", "not connected", or the plugin's text.
  std::string message() const;
  bool operator==(const CommError&) const = default;

 private:
  CommError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

// A transport to the cloud. Both calls may come from any thread.
class CommPlugin {
 public:
  virtual ~CommPlugin() = default;
  virtual bool is_connected() const = 0;
  // Delivers one message; the plugin's own failure otherwise. Never retried by the manager.
  virtual std::expected<void, CommError> send(CommMessage message) = 0;
};

class CommManager {
 public:
  // Makes `plugin` the active one (null: none); a send already handed to the previous plugin finishes there.
  void set_active(std::shared_ptr<CommPlugin> plugin);
  std::shared_ptr<CommPlugin> active() const;
  // Hands the message to the active plugin: "no active plugin" without one, "not connected" (message dropped)
  // when it reports itself disconnected, else the plugin's outcome.
  std::expected<void, CommError> send(CommMessage message) const;

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<CommPlugin> active_;
};

}  // namespace vexo::comm
