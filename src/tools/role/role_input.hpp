#pragma once
// How the role actions read their input: a member counts only with the JSON type expected; anything else
// (absent, another type, an input that is not an object) reads as empty.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::tools::role_tool {

// The log target of the role tool.
inline constexpr const char* kLogTarget = "vexo_tools::role_tool";

// The member's text, or "" when it is not a string.
std::string text_field(const nlohmann::json& input, const char* key);
// The member when it is a string, else nothing.
const nlohmann::json* string_member(const nlohmann::json& input, const char* key);
// The member when it is an array, else nothing.
const nlohmann::json* array_member(const nlohmann::json& input, const char* key);

// The parts with the separator between them.
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

// The refusal of a name that cannot be a role's directory name.
std::string invalid_name(const std::string& name);

}  // namespace vexo::tools::role_tool
