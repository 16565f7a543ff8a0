#include "comm/comm_manager.hpp"

#include <mutex>

namespace vexo::comm {

std::string CommError::message() const {
  switch (kind_) {
    case Kind::NoActivePlugin:
      return "no active plugin";
    case Kind::NotConnected:
      return "not connected";
    case Kind::Plugin:
      return text_;
  }
  return text_;
}

void CommManager::set_active(std::shared_ptr<CommPlugin> plugin) {
  std::unique_lock lock(mutex_);
  active_ = std::move(plugin);
}

std::shared_ptr<CommPlugin> CommManager::active() const {
  std::shared_lock lock(mutex_);
  return active_;
}

std::expected<void, CommError> CommManager::send(CommMessage message) const {
  // The slot is read under the lock and the plugin called outside it: a plugin that switches the active
  // plugin from inside its send (say, on a fatal error) must not deadlock on the slot.
  const std::shared_ptr<CommPlugin> plugin = active();
  if (!plugin) return std::unexpected(CommError::no_active_plugin());
  if (!plugin->is_connected()) return std::unexpected(CommError::not_connected());
  return plugin->send(std::move(message));
}

}  // namespace vexo::comm
