/*
 * Reads tool input without throwing on a wrong shape: each reader goes through find_member and
 * then checks the JSON type. The remaining helpers put together message text.
 */
#include "tools/role/role_input.hpp"

namespace vexo::tools::role_tool {
namespace {

const nlohmann::json* find_member(const nlohmann::json& input, const char* key) {
  if (!input.is_object()) return nullptr;
  const auto found = input.find(key);
  // Points into the input, so the result is valid only while that JSON lives unchanged.
  return found == input.end() ? nullptr : &*found;
}

}  // namespace

std::string text_field(const nlohmann::json& input, const char* key) {
  const auto* value = string_member(input, key);
  return value ? value->get<std::string>() : std::string();
}

const nlohmann::json* string_member(const nlohmann::json& input, const char* key) {
  const auto* value = find_member(input, key);
  return value && value->is_string() ? value : nullptr;
}

const nlohmann::json* array_member(const nlohmann::json& input, const char* key) {
  const auto* value = find_member(input, key);
  return value && value->is_array() ? value : nullptr;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    // Tests the output, not the position: "a" and "b" give "a, b", but a leading empty part gets
    // no separator.
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

std::string invalid_name(const std::string& name) { return "Invalid role name: '" + name + "'"; }

}  // namespace vexo::tools::role_tool
