/*
 * Reads typed parameters out of a JSON input and escapes text for PowerShell string literals. The
 * readers share param_find, which treats a non-object input as having no keys; the two escapers
 * share param_rewrite and differ in the rule they pass to it.
 */
#include "tools/os/params.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "common/text.hpp"

namespace vexo::tools::os {
namespace {

const nlohmann::json* param_find(const nlohmann::json& input, std::string_view key) {
  if (!input.is_object()) return nullptr;
  const auto found = input.find(key);
  return found == input.end() ? nullptr : &*found;
}

// Copies `value` code point by code point, letting `extra` decide what goes before (or after) each one.
template <typename Decide>
std::string param_rewrite(std::string_view value, Decide decide) {
  std::string out;
  out.reserve(value.size());
  std::size_t pos = 0;
  while (pos < value.size()) {
    const std::size_t begin = pos;
    // Moves pos past the piece just read, which is what ends the loop. A piece that does not
    // decode counts as 0, matches no quote and is copied byte for byte.
    const auto c = common::text::next_code_point(value, pos);
    decide(out, c.value_or(0), value.substr(begin, pos - begin));
  }
  return out;
}

}  // namespace

std::string text_param(const nlohmann::json& input, std::string_view key) {
  const auto* value = param_find(input, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::optional<std::int64_t> int_param(const nlohmann::json& input, std::string_view key) {
  const auto* value = param_find(input, key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  // A value above 2^63 - 1 would turn negative in the cast, so it counts as absent.
  if (value->is_number_unsigned()) {
    const auto unsigned_value = value->get<std::uint64_t>();
    if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(unsigned_value);
  }
  return value->get<std::int64_t>();
}

std::int64_t int_param(const nlohmann::json& input, std::string_view key, std::int64_t fallback) {
  return int_param(input, key).value_or(fallback);
}

// "it's" becomes "it''s"; a typographic quote is doubled with itself, not with an ASCII one.
std::string ps_single(std::string_view value) {
  return param_rewrite(value, [](std::string& out, char32_t c, std::string_view piece) {
    out.append(piece);
    if (c == U'\'' || (c >= 0x2018 && c <= 0x201B)) out.append(piece);
  });
}

// "$5" becomes "`$5", which keeps PowerShell from expanding a variable.
std::string ps_double(std::string_view value) {
  return param_rewrite(value, [](std::string& out, char32_t c, std::string_view piece) {
    if (c == U'`' || c == U'$' || c == U'"' || (c >= 0x201C && c <= 0x201E)) out.push_back('`');
    out.append(piece);
  });
}

}  // namespace vexo::tools::os
