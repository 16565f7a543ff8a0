/*
 * Matches browser actions with the answers that relays send back from other threads. send_request
 * picks a connection, files a pending entry, queues the request on that connection's channel and
 * blocks; handle_response finds the entry by id and wakes it. Connections, pending requests, the
 * preferred name and the last connection time each have their own mutex. Where two are held
 * together, connections_mutex_ is taken first, and new code must keep that order to avoid
 * deadlock.
 */
#include "browser/extension_bridge.hpp"

#include <thread>

#include "common/log.hpp"

namespace vexo::browser {

namespace {

constexpr std::string_view kTarget = "vexo_browser::extension_bridge";

}  // namespace

std::shared_ptr<ExtensionBridge> ExtensionBridge::create(BridgeOptions options) {
  std::shared_ptr<ExtensionBridge> bridge(new ExtensionBridge(options));
  // The thread is detached, so its captured shared_ptr is what keeps the bridge alive until
  // detection ends.
  if (options.detect_default_browser) std::thread([bridge] { bridge->detect_default_browser(); }).detach();
  return bridge;
}

std::uint64_t ExtensionBridge::register_connection(std::string browser, std::shared_ptr<RequestChannel> requests) {
  const std::uint64_t id = next_id();
  std::lock_guard lock(connections_mutex_);
  // The name is copied, not moved, because the log line below still uses it.
  connections_.insert_or_assign(id, Connection{browser, std::move(requests)});
  VLOG_INFO(kTarget, "extension connected",
            {{"conn_id", id}, {"browser", browser}, {"active", static_cast<std::uint64_t>(connections_.size())}});
  std::lock_guard time_lock(last_connected_mutex_);
  last_connected_ = std::chrono::steady_clock::now();
  return id;
}

// An unknown id changes nothing but is still logged, with an empty browser name. last_connected_
// stays as it was, so recently_connected can remain true after the relay has gone.
void ExtensionBridge::unregister(std::uint64_t connection_id) {
  std::lock_guard lock(connections_mutex_);
  std::string browser;
  if (const auto found = connections_.find(connection_id); found != connections_.end()) {
    browser = found->second.browser;
    found->second.requests->close();
    connections_.erase(found);
  }
  VLOG_INFO(kTarget, "extension disconnected",
            {{"conn_id", connection_id},
             {"browser", browser},
             {"remaining", static_cast<std::uint64_t>(connections_.size())}});
}

void ExtensionBridge::handle_response(std::uint64_t connection_id, std::int64_t request_id, ToolOutcome outcome) {
  std::lock_guard lock(pending_mutex_);
  const auto found = pending_.find(request_id);
  if (found == pending_.end() || found->second.connection_id != connection_id) {
    VLOG_DEBUG(kTarget, "no pending request for tool result", {{"id", request_id}});
    return;
  }
  // Taking the sender out and erasing the entry under one lock means a request is answered at most
  // once; a duplicate or late answer finds no entry and is dropped.
  auto reply = std::move(found->second.reply);
  pending_.erase(found);
  (void)reply.send(std::move(outcome));
}

std::size_t ExtensionBridge::forget(std::int64_t request_id) {
  std::lock_guard lock(pending_mutex_);
  pending_.erase(request_id);
  return pending_.size();
}

std::expected<nlohmann::json, BrowserError> ExtensionBridge::send_request(std::string_view tool,
                                                                          const nlohmann::json& args) {
  std::shared_ptr<RequestChannel> channel;
  std::uint64_t connection_id = 0;
  {
    std::lock_guard lock(connections_mutex_);
    if (connections_.empty()) return std::unexpected(BrowserError::other("Chrome extension not connected"));
    std::string preferred;
    {
      std::lock_guard browser_lock(default_browser_mutex_);
      preferred = default_browser_.value_or("");
    }
    // Falls back to the oldest connection when no name matches. With 1 "chrome" and 4 "firefox",
    // the preference "firefox" picks 4 and "edge" picks 1. An unset preference is the empty
    // string, which every name contains, so it picks 1 too.
    auto chosen = connections_.begin();
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
      if (it->second.browser.find(preferred) != std::string::npos) {
        chosen = it;
        break;
      }
    }
    connection_id = chosen->first;
    // Sharing ownership of the channel lets the lock go before sending and waiting, and keeps the
    // channel valid if the connection is unregistered meanwhile.
    channel = chosen->second.requests;
  }
  const auto id = static_cast<std::int64_t>(next_id());
  auto [sender, receiver] = common::OneShot<ToolOutcome>::make();
  {
    // The entry must exist before the request is queued, or a quick answer would find nothing to
    // complete and be dropped.
    std::lock_guard lock(pending_mutex_);
    pending_.insert_or_assign(id, Pending{connection_id, std::move(sender)});
  }
  if (!channel->send(ToolRequest{std::string(tool), args, id})) {
    forget(id);
    return std::unexpected(BrowserError::other("Failed to send tool request to browser"));
  }
  auto reply = receiver.receive({}, options_.reply_timeout);
  // No forget is needed on this path, since handle_response erased the entry before sending. The
  // outer expected tells whether an answer came, the inner one whether the action succeeded.
  if (reply) {
    if (*reply) return std::move(**reply);
    return std::unexpected(BrowserError::other(std::move(reply->error())));
  }
  if (reply.error() == common::RecvError::Closed) {
    forget(id);
    return std::unexpected(BrowserError::other("Extension disconnected while waiting"));
  }
  // Erasing the entry makes handle_response drop an answer that arrives after the limit. If one
  // slipped in just before, the erase finds nothing and does no harm.
  const std::size_t pending = forget(id);
  VLOG_WARN(kTarget, "browser tool timed out after 30s",
            {{"tool", tool}, {"pending", static_cast<std::uint64_t>(pending)}});
  return std::unexpected(BrowserError::other("Tool '" + std::string(tool) +
                                             "' timed out after 30s (pending: " + std::to_string(pending) + ")"));
}

bool ExtensionBridge::is_connected() const {
  std::unique_lock lock(connections_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return true;
  return !connections_.empty();
}

bool ExtensionBridge::recently_connected(std::chrono::milliseconds window) const {
  std::lock_guard lock(last_connected_mutex_);
  return last_connected_ && std::chrono::steady_clock::now() - *last_connected_ < window;
}

bool ExtensionBridge::wait_for_connection(std::chrono::milliseconds timeout) const {
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    {
      // The lock covers only the check, so register_connection can get in during the sleep.
      // Checking before the time test gives even a zero timeout one look; with 250 ms and 100 ms
      // polls, the last look comes at about 300 ms.
      std::lock_guard lock(connections_mutex_);
      if (!connections_.empty()) return true;
    }
    if (std::chrono::steady_clock::now() - start >= timeout) return false;
    std::this_thread::sleep_for(options_.poll_interval);
  }
}

void ExtensionBridge::detect_default_browser() {
  const std::string browser = "unknown";
  VLOG_INFO(kTarget, "detected default browser", {{"browser", browser}});
  set_default_browser(browser);
}

void ExtensionBridge::set_default_browser(std::string name) {
  std::lock_guard lock(default_browser_mutex_);
  default_browser_ = std::move(name);
}

std::size_t ExtensionBridge::pending_count() const {
  std::lock_guard lock(pending_mutex_);
  return pending_.size();
}

std::size_t ExtensionBridge::connection_count() const {
  std::lock_guard lock(connections_mutex_);
  return connections_.size();
}

}  // namespace vexo::browser
