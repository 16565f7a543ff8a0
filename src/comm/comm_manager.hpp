#pragma once
// CommManager: the one place through which the server reaches a messaging transport. It keeps every
// registered plugin under its name, makes at most one of them active, keeps the single inbound handler and
// hands it to whichever plugin becomes active, and forwards connect, send and state questions to it.
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "comm/comm_plugin.hpp"

namespace vexo::comm {

class CommManager {
 public:
  // Adds the plugin under its name; a plugin of the same name is replaced. Nothing is ever removed.
  void register_plugin(std::shared_ptr<CommPlugin> plugin);
  // The registered plugin of that name, or null.
  std::shared_ptr<CommPlugin> plugin(std::string_view name) const;
  // Makes the named plugin active: PluginNotFound leaves everything as it was. A different plugin that was
  // active is disconnected first (a failure there is only logged); the stored handler is handed over.
  CommResult<void> set_active(std::string_view name);
  // The active plugin, or null.
  std::shared_ptr<CommPlugin> active() const;
  // Stores the inbound handler and gives it to the active plugin.
  void set_message_handler(MessageHandler handler);
  // Connects the active plugin (NoActivePlugin without one); the lock is not held across the dial.
  CommResult<void> connect(CommConfig config);
  // Hands the message to the active plugin: "no active plugin" without one, "not connected" (message
  // dropped) when it reports itself disconnected, else the plugin's outcome.
  CommResult<void> send(CommMessage message) const;
  // The active plugin's is_connected, false without one.
  bool is_connected() const;

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::shared_ptr<CommPlugin>, std::less<>> plugins_;
  std::shared_ptr<CommPlugin> active_;
  MessageHandler handler_;
};

}  // namespace vexo::comm
