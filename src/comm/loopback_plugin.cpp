/*
 * Keeps connection state in memory behind one shared mutex: calls that change state lock it
 * exclusively, while reads and send share it. Sending, subscribing and unsubscribing need a
 * connect first and otherwise return the not-connected error. Registering an agent and setting the
 * handler work in either state.
 */
#include "comm/loopback_plugin.hpp"

#include "common/log.hpp"

namespace vexo::comm {

namespace {

constexpr std::string_view kLoopbackTarget = "vexo_comm::loopback";

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ",";
    out += item;
  }
  return out;
}

}  // namespace

// The configuration is ignored, and connecting again while connected succeeds without touching the
// topics.
CommResult<void> LoopbackPlugin::connect(CommConfig) {
  const std::unique_lock lock(mutex_);
  connected_ = true;
  VLOG_INFO(kLoopbackTarget, "loopback connected");
  return {};
}

// Succeeds even when not connected. Topics must be subscribed again after the next connect.
CommResult<void> LoopbackPlugin::disconnect() {
  const std::unique_lock lock(mutex_);
  connected_ = false;
  topics_.clear();
  VLOG_INFO(kLoopbackTarget, "loopback disconnected");
  return {};
}

bool LoopbackPlugin::is_connected() const {
  const std::shared_lock lock(mutex_);
  return connected_;
}

CommResult<void> LoopbackPlugin::send(CommMessage message) {
  // A shared lock is enough because sending only reads the connected flag and logs; the message
  // text is left out of the log fields.
  const std::shared_lock lock(mutex_);
  if (!connected_) return std::unexpected(CommError::not_connected());
  VLOG_DEBUG(kLoopbackTarget, "loopback message sent",
             {{"from", message.from}, {"to", message.to}, {"topic", message.topic}});
  return {};
}

CommResult<void> LoopbackPlugin::subscribe(std::string_view topic) {
  const std::unique_lock lock(mutex_);
  if (!connected_) return std::unexpected(CommError::not_connected());
  // Topics form a set, so subscribing twice keeps one entry and a single unsubscribe removes it.
  topics_.emplace(topic);
  VLOG_DEBUG(kLoopbackTarget, "loopback subscribed", {{"topic", topic}});
  return {};
}

CommResult<void> LoopbackPlugin::unsubscribe(std::string_view topic) {
  const std::unique_lock lock(mutex_);
  if (!connected_) return std::unexpected(CommError::not_connected());
  // The set is searched by std::string, hence the conversion. Removing a topic that was never
  // subscribed still succeeds.
  topics_.erase(std::string(topic));
  VLOG_DEBUG(kLoopbackTarget, "loopback unsubscribed", {{"topic", topic}});
  return {};
}

// A later registration replaces the agent id; the skills are logged but not stored.
CommResult<void> LoopbackPlugin::register_agent(std::string_view agent_id, const std::vector<std::string>& skills) {
  const std::unique_lock lock(mutex_);
  agent_id_ = std::string(agent_id);
  VLOG_INFO(kLoopbackTarget, "loopback registered agent", {{"agent", agent_id}, {"skills", join(skills)}});
  return {};
}

CommResult<void> LoopbackPlugin::deregister_agent() {
  const std::unique_lock lock(mutex_);
  agent_id_.clear();
  return {};
}

void LoopbackPlugin::set_message_handler(MessageHandler handler) {
  const std::unique_lock lock(mutex_);
  handler_ = std::move(handler);
}

// Returns a copy made under the lock, so the caller can walk it while other threads subscribe.
std::set<std::string> LoopbackPlugin::topics() const {
  const std::shared_lock lock(mutex_);
  return topics_;
}

std::string LoopbackPlugin::agent_id() const {
  const std::shared_lock lock(mutex_);
  return agent_id_;
}

}  // namespace vexo::comm
