#pragma once
// The web UI's side of /ws for tests: connects, takes the welcome, signs in with a token, sends frames and
// reads the server's frames as JSON, keeping every frame it has read so a test can check their order.
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "net/websocket.hpp"

namespace vexo::test::e2e {

// Waits on a shared CI machine are generous: they bound a failure, never pace a passing test.
inline constexpr std::chrono::seconds kFrameWait{60};

class UiSocket {
 public:
  // Connects and reads the welcome frame; ok() is false (with error()) when either fails.
  explicit UiSocket(const std::string& url);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The first frame the server sent.
  const nlohmann::json& welcome() const { return welcome_; }

  // Sends {"type":"auth","data":{"token":...}} and waits for "auth_ok"; false when it did not come.
  bool sign_in(const std::string& token);
  // Sends one frame {"type":..., "data":..., "message_id": a fresh id, "timestamp": ...}.
  bool send(const std::string& type, const nlohmann::json& data);
  // Reads frames until one satisfies the predicate (returned) or the wait ends (nothing).
  std::optional<nlohmann::json> read_until(const std::function<bool(const nlohmann::json&)>& wanted,
                                           std::chrono::milliseconds wait = kFrameWait);
  // Reads frames until one of this type for this session arrives.
  std::optional<nlohmann::json> read_until_event(const std::string& type, const std::string& session_id,
                                                 std::chrono::milliseconds wait = kFrameWait);
  // Every frame read so far, in arrival order.
  const std::vector<nlohmann::json>& frames() const { return frames_; }
  // The frames read so far that belong to the session (data.session_id), in order.
  std::vector<nlohmann::json> session_frames(const std::string& session_id) const;
  // A compact listing of frame types, for failure messages.
  std::string describe() const;

 private:
  std::unique_ptr<net::WebSocket> socket_;
  std::string error_;
  nlohmann::json welcome_;
  std::vector<nlohmann::json> frames_;
};

}  // namespace vexo::test::e2e
