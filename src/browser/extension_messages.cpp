/*
 * Translates between the bridge's requests and answers and the JSON text exchanged with the
 * extension. Incoming text is parsed without exceptions and sorted by its "type" string, so
 * malformed input yields an empty or default result instead of a throw.
 */
#include "browser/extension_messages.hpp"

#include <nlohmann/json.hpp>

namespace vexo::browser {

namespace {

// Gives an empty string for a non-object or a missing or non-string type, which matches none of
// the known types.
std::string type_of(const nlohmann::json& message) {
  if (!message.is_object()) return {};
  const auto type = message.find("type");
  return type != message.end() && type->is_string() ? type->get<std::string>() : std::string();
}

std::optional<ToolResponse> tool_response_of(const nlohmann::json& message) {
  const auto id = message.find("id");
  if (id == message.end()) return std::nullopt;
  std::int64_t value = 0;
  // The parser stores non-negative integers as unsigned, so -7 takes this branch and 7 the next.
  // Values above INT64_MAX and fractional forms such as 7.0 are refused.
  if (id->is_number_integer() && !id->is_number_unsigned()) {
    value = id->get<std::int64_t>();
  } else if (id->is_number_unsigned() && id->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    value = static_cast<std::int64_t>(id->get<std::uint64_t>());
  } else {
    return std::nullopt;
  }
  const auto error = message.find("error");
  // A string error wins over any result. An error of another type, such as null, is ignored, and a
  // missing result becomes a successful null.
  if (error != message.end() && error->is_string())
    return ToolResponse{value, std::unexpected(error->get<std::string>())};
  const auto result = message.find("result");
  return ToolResponse{value, result != message.end() ? *result : nlohmann::json(nullptr)};
}

}  // namespace

std::string execute_tool_message(const ToolRequest& request) {
  const nlohmann::json message = {
      {"type", "execute_tool"}, {"id", request.id}, {"tool", request.tool}, {"args", request.args}};
  // The replace handler substitutes invalid UTF-8; the default one would throw on it.
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> hello_browser(std::string_view text) {
  const auto message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || type_of(message) != "hello") return std::nullopt;
  const auto browser = message.find("browser");
  return browser != message.end() && browser->is_string() ? browser->get<std::string>() : std::string("unknown");
}

ExtensionMessage read_extension_message(std::string_view text) {
  const auto message = nlohmann::json::parse(text, nullptr, false);
  ExtensionMessage out;
  if (message.is_discarded()) return out;
  out.type = type_of(message);
  if (out.type == "tool_response") {
    out.kind = ExtensionMessage::Kind::ToolResponse;
    // An unusable id leaves response empty while kind still says ToolResponse, so callers must
    // check both.
    out.response = tool_response_of(message);
  } else if (out.type == "hello" || out.type == "connected") {
    out.kind = ExtensionMessage::Kind::Handshake;
  } else {
    out.kind = ExtensionMessage::Kind::Unknown;
  }
  return out;
}

}  // namespace vexo::browser
