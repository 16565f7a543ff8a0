#pragma once
// The envelope of a frame the web UI sends on /ws: {"type", "data", "message_id", "timestamp"}. A member of
// another JSON type than expected counts as absent, so a malformed frame degrades to defaults, never to a
// failure of the connection.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::server::ws {

// The log target of every socket endpoint.
inline constexpr std::string_view kWsTarget = "vexo_server::handlers::ws";

struct ClientFrame {
  std::string type;                       // "" when missing or not a string
  nlohmann::json data;                    // always an object; empty when missing or not an object
  std::optional<std::string> message_id;  // only when a string
};

// The frame, or nothing when the text is not exactly one JSON value. A value that is not an object is a
// frame of the empty type.
std::optional<ClientFrame> parse_client_frame(std::string_view text);

// The string member `key` of the frame data, or the fallback when it is missing or not a string.
std::string frame_text(const nlohmann::json& data, std::string_view key, std::string_view fallback = {});
// True only when the member is the JSON literal true.
bool frame_flag(const nlohmann::json& data, std::string_view key);

}  // namespace vexo::server::ws
