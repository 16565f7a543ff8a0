#include "comm/comm_manager.hpp"

#include <mutex>

#include "common/log.hpp"

namespace vexo::comm {

namespace {

constexpr std::string_view kManagerTarget = "vexo_comm::manager";

}  // namespace

void CommManager::register_plugin(std::shared_ptr<CommPlugin> plugin) {
  if (!plugin) return;
  const std::unique_lock lock(mutex_);
  VLOG_INFO(kManagerTarget, "registered comm plugin",
            {{"plugin", std::string(plugin->name())}, {"version", std::string(plugin->version())}});
  plugins_.insert_or_assign(std::string(plugin->name()), std::move(plugin));
}

std::shared_ptr<CommPlugin> CommManager::plugin(std::string_view name) const {
  const std::shared_lock lock(mutex_);
  const auto found = plugins_.find(name);
  return found == plugins_.end() ? nullptr : found->second;
}

CommResult<void> CommManager::set_active(std::string_view name) {
  const std::unique_lock lock(mutex_);
  const auto found = plugins_.find(name);
  if (found == plugins_.end()) return std::unexpected(CommError::plugin_not_found(std::string(name)));
  // Held across the previous plugin's disconnect, so no send reaches a plugin that is being switched away.
  if (active_ && active_->name() != name) {
    if (auto gone = active_->disconnect(); !gone) {
      VLOG_WARN(kManagerTarget, "failed to disconnect plugin",
                {{"plugin", std::string(active_->name())}, {"error", gone.error().message()}});
    }
  }
  if (handler_) found->second->set_message_handler(handler_);
  active_ = found->second;
  VLOG_INFO(kManagerTarget, "active comm plugin set", {{"plugin", std::string(name)}});
  return {};
}

std::shared_ptr<CommPlugin> CommManager::active() const {
  const std::shared_lock lock(mutex_);
  return active_;
}

void CommManager::set_message_handler(MessageHandler handler) {
  const std::unique_lock lock(mutex_);
  if (active_) active_->set_message_handler(handler);
  handler_ = std::move(handler);
}

CommResult<void> CommManager::connect(CommConfig config) {
  const std::shared_ptr<CommPlugin> plugin = active();
  if (!plugin) return std::unexpected(CommError::no_active_plugin());
  return plugin->connect(std::move(config));
}

CommResult<void> CommManager::send(CommMessage message) const {
  // The slot is read under the lock and the plugin called outside it: a plugin that switches the active
  // plugin from inside its send (say, on a fatal error) must not deadlock on the slot.
  const std::shared_ptr<CommPlugin> plugin = active();
  if (!plugin) return std::unexpected(CommError::no_active_plugin());
  if (!plugin->is_connected()) return std::unexpected(CommError::not_connected());
  return plugin->send(std::move(message));
}

bool CommManager::is_connected() const {
  const std::shared_lock lock(mutex_);
  return active_ && active_->is_connected();
}

}  // namespace vexo::comm
