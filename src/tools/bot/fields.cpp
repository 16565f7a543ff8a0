/*
 * Reads typed members from a call's JSON input without throwing on a missing member or a wrong
 * type. The public readers go through one lookup that yields null for an absent member, then check
 * the type before converting.
 */
#include "tools/bot/fields.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "common/text.hpp"

namespace vexo::tools::bot {
namespace {

// The pointer refers into input and is valid only while input lives unchanged.
const nlohmann::json* member(const nlohmann::json& input, std::string_view name) {
  if (!input.is_object()) return nullptr;
  const auto it = input.find(name);
  return it == input.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> text_member(const nlohmann::json& input, std::string_view name) {
  const nlohmann::json* value = member(input, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::string text_or(const nlohmann::json& input, std::string_view name, std::string_view fallback) {
  auto text = text_member(input, name);
  return text ? std::move(*text) : std::string(fallback);
}

std::optional<std::int64_t> int64_member(const nlohmann::json& input, std::string_view name) {
  const nlohmann::json* value = member(input, name);
  if (value == nullptr) return std::nullopt;
  // Must come before the signed test, because is_number_integer is also true for unsigned values.
  // 9223372036854775808, one above the signed maximum, then counts as absent instead of wrapping
  // to a negative number.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

bool bool_or(const nlohmann::json& input, std::string_view name, bool fallback) {
  const nlohmann::json* value = member(input, name);
  return value != nullptr && value->is_boolean() ? value->get<bool>() : fallback;
}

// The dots come on top of max_bytes: "abcdef" with 4 gives "abcd...".
std::string cut_with_ellipsis(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::string cut(common::text::utf8_prefix(text, max_bytes));
  cut.append("...");
  return cut;
}

}  // namespace vexo::tools::bot
