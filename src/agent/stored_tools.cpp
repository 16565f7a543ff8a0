#include "agent/stored_tools.hpp"

namespace vexo::agent::stored_tools {

std::optional<nlohmann::json> parse(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<nlohmann::json> parse_array(const std::optional<std::string>& text) {
  auto value = parse(text);
  if (!value || !value->is_array()) return std::nullopt;
  return value;
}

const std::string* text_field(const nlohmann::json& element, std::string_view key) {
  if (!element.is_object()) return nullptr;
  const auto found = element.find(key);
  if (found == element.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

std::unordered_set<std::string> known_call_ids(const std::vector<db::queries::ChatMessage>& messages) {
  std::unordered_set<std::string> ids;
  for (const auto& message : messages) {
    if (message.role != "assistant") continue;
    const auto calls = parse_array(message.tool_calls);
    if (!calls) continue;
    for (const auto& call : *calls) {
      if (const auto* id = text_field(call, "id")) ids.insert(*id);
    }
  }
  return ids;
}

std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vexo::agent::stored_tools
