#pragma once
// CommError: the failure of every comms plugin and of the comms manager. Plugins report their own failures
// (dial, handshake, closed queues, unknown conversations, cloud REST errors) as Other with a message.
#include <expected>
#include <string>

namespace vexo::comm {

class CommError {
 public:
  enum class Kind { NotConnected, NoActivePlugin, PluginNotFound, Other };

  static CommError not_connected() { return CommError(Kind::NotConnected, {}); }
  static CommError no_active_plugin() { return CommError(Kind::NoActivePlugin, {}); }
  static CommError plugin_not_found(std::string name) { return CommError(Kind::PluginNotFound, std::move(name)); }
  static CommError other(std::string text) { return CommError(Kind::Other, std::move(text)); }

  Kind kind() const { return kind_; }
  // "not connected", "no active plugin", "plugin not found: <name>", or the plugin's text unchanged.
  std::string message() const;
  bool operator==(const CommError&) const = default;

 private:
  CommError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

template <class T>
using CommResult = std::expected<T, CommError>;

}  // namespace vexo::comm
