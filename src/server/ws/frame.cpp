/*
 * Reads a client frame leniently, member by member: only text that is not exactly one JSON value
 * is refused, and types are checked before conversion, so a wrong type does not throw.
 */
#include "server/ws/frame.hpp"

namespace vexo::server::ws {

std::optional<ClientFrame> parse_client_frame(std::string_view text) {
  // Strict: white space around one value is allowed, anything after it (a second object) is not.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  ClientFrame frame;
  frame.data = nlohmann::json::object();
  // The text [1] ends here with type "" and data {}, while {} {} was already refused above.
  if (!value.is_object()) return frame;
  frame.type = frame_text(value, "type");
  if (const auto data = value.find("data"); data != value.end() && data->is_object()) frame.data = std::move(*data);
  if (const auto id = value.find("message_id"); id != value.end() && id->is_string()) {
    frame.message_id = id->get<std::string>();
  }
  return frame;
}

std::string frame_text(const nlohmann::json& data, std::string_view key, std::string_view fallback) {
  if (!data.is_object()) return std::string(fallback);
  const auto found = data.find(key);
  if (found == data.end() || !found->is_string()) return std::string(fallback);
  return found->get<std::string>();
}

bool frame_flag(const nlohmann::json& data, std::string_view key) {
  if (!data.is_object()) return false;
  const auto found = data.find(key);
  // The number 1 and the string "true" both give false.
  return found != data.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace vexo::server::ws
