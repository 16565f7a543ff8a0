#pragma once
// The registry of connected extension relays: each /ws/extension socket registers a request channel; a
// browser action is queued on one chosen connection under a fresh id and waits for the answer with that id.
// Connection ids and request ids come from one counter, so they never repeat across the two kinds.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "browser/browser_error.hpp"
#include "common/channel.hpp"
#include "common/oneshot.hpp"

namespace vexo::browser {

// One browser action on its way to the extension.
struct ToolRequest {
  std::string tool;
  nlohmann::json args;
  std::int64_t id = 0;
};

// The extension's answer: the action's result, or its error text.
using ToolOutcome = std::expected<nlohmann::json, std::string>;
// A socket's queue of requests; closing it tells the socket's writer to end.
using RequestChannel = common::Channel<ToolRequest>;
inline constexpr std::size_t kRequestChannelSize = 64;

struct BridgeOptions {
  std::chrono::milliseconds reply_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds poll_interval{std::chrono::milliseconds(100)};  // of wait_for_connection
  bool detect_default_browser = true;                                       // start the detection task on creation
};

class ExtensionBridge {
 public:
  // A bridge with no connections; starts the default-browser detection in the background when asked.
  static std::shared_ptr<ExtensionBridge> create(BridgeOptions options = {});

  // Registers a socket's channel under a fresh id and notes the time.
  std::uint64_t register_connection(std::string browser, std::shared_ptr<RequestChannel> requests);
  // Removes the connection and closes its channel; waiting requests keep waiting for their own limit.
  void unregister(std::uint64_t connection_id);
  // Completes the waiting request with that id when it was sent on that connection; any other answer is
  // logged and dropped (one relay cannot answer for another).
  void handle_response(std::uint64_t connection_id, std::int64_t request_id, ToolOutcome outcome);
  // Queues the action on the preferred connection and waits for its answer (every failure is Other).
  std::expected<nlohmann::json, BrowserError> send_request(std::string_view tool, const nlohmann::json& args);

  // Never waits: a registry busy at this moment counts as connected.
  bool is_connected() const;
  // True when a connection registered less than window ago.
  bool recently_connected(std::chrono::milliseconds window) const;
  // True as soon as a connection exists; false once timeout has passed (checked every poll interval).
  bool wait_for_connection(std::chrono::milliseconds timeout) const;
  // Records the system's default browser name ("unknown": no detection is made).
  void detect_default_browser();
  // The preferred browser name: a connection whose name contains it is chosen first.
  void set_default_browser(std::string name);

  std::size_t pending_count() const;
  std::size_t connection_count() const;

 private:
  struct Connection {
    std::string browser;
    std::shared_ptr<RequestChannel> requests;
  };
  struct Pending {
    std::uint64_t connection_id;
    common::OneShot<ToolOutcome>::Sender reply;
  };

  explicit ExtensionBridge(BridgeOptions options) : options_(options) {}
  std::uint64_t next_id() { return next_id_.fetch_add(1); }
  // Removes the pending entry; the number of entries left.
  std::size_t forget(std::int64_t request_id);

  const BridgeOptions options_;
  mutable std::mutex connections_mutex_;
  std::map<std::uint64_t, Connection> connections_;  // ordered by id: the oldest connection comes first
  mutable std::mutex pending_mutex_;
  std::unordered_map<std::int64_t, Pending> pending_;
  std::atomic<std::uint64_t> next_id_{1};
  mutable std::mutex default_browser_mutex_;
  std::optional<std::string> default_browser_;
  mutable std::mutex last_connected_mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_connected_;
};

}  // namespace vexo::browser
