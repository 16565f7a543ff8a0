#pragma once
// How the agent tool reads the members of its input: a member counts only with the JSON type asked for
// (anything else, and any input that is not an object, counts as absent), and texts are used unchanged.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::tools::bot {

// The member when it is a JSON string.
std::optional<std::string> text_member(const nlohmann::json& input, std::string_view name);
// The member when it is a JSON string, else fallback.
std::string text_or(const nlohmann::json& input, std::string_view name, std::string_view fallback = {});
// The member when it is a JSON integer within the signed 64-bit range (10.5 and 10.0 do not count).
std::optional<std::int64_t> int64_member(const nlohmann::json& input, std::string_view name);
// The member when it is a JSON boolean, else fallback.
bool bool_or(const nlohmann::json& input, std::string_view name, bool fallback);

// The text cut to at most max_bytes at a character boundary, "..." appended when it was cut.
std::string cut_with_ellipsis(std::string_view text, std::size_t max_bytes);

}  // namespace vexo::tools::bot
