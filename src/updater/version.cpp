/*
 * Decides which of two release version texts is newer. Both are normalised first, the equal and
 * "dev" cases are settled on the text, and the rest is a comparison of number triples. Reading has
 * no error result, because an unreadable part becomes 0.
 */
#include "updater/version.hpp"

#include <charconv>
#include <limits>

#include "common/text.hpp"

namespace vexo::updater {

namespace {

std::uint32_t version_part(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return 0;
  for (const char c : part) {
    if (c < '0' || c > '9') return 0;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // A number above 4294967295 makes from_chars report an error, and the part becomes 0.
  if (error != std::errc() || end != part.data() + part.size()) return 0;
  return value;
}

}  // namespace

std::array<std::uint32_t, 3> parse_version(std::string_view text) {
  std::array<std::uint32_t, 3> parts{0, 0, 0};
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const auto dot = text.find('.');
    const bool last = index + 1 == parts.size() || dot == std::string_view::npos;
    parts[index] = version_part(last ? text : text.substr(0, dot));
    if (last) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

std::string normalize_version(std::string_view text) {
  std::string_view trimmed = common::text::trim(text);
  while (!trimmed.empty() && trimmed.front() == 'v') trimmed.remove_prefix(1);
  return std::string(trimmed);
}

bool is_newer_version(std::string_view latest, std::string_view current) {
  const std::string latest_text = normalize_version(latest);
  const std::string current_text = normalize_version(current);
  if (latest_text == current_text || current_text == "dev") return false;
  // Arrays compare element by element as numbers, so 1.10.0 is newer than 1.9.9.
  return parse_version(latest_text) > parse_version(current_text);
}

}  // namespace vexo::updater
