/*
 * Recognises an install code in steps that each end in an empty result on failure: trim,
 * upper-case a copy, match the prefix, check the length, then check the two groups. Matching runs
 * on the upper-cased copy while the result keeps the typed letters. No state is kept between
 * calls.
 */
#include "comm/install_code.hpp"

#include <array>
#include <cstddef>

#include "common/text.hpp"

namespace vexo::comm {

namespace {

// Five prefix bytes, four symbols, a hyphen and four symbols: 5 + 4 + 1 + 4 = 14.
constexpr std::size_t kCodeLength = 14;
constexpr std::size_t kCodePrefixLength = 5;
constexpr std::size_t kCodeGroupLength = 4;

struct CodePrefix {
  std::string_view text;
  CodeType type;
};

constexpr std::array<CodePrefix, 5> kCodePrefixes = {{
    {"VEXO-", CodeType::Vexo},
    {"SKIL-", CodeType::Skill},
    {"WORK-", CodeType::Work},
    {"ROLE-", CodeType::Role},
    {"LOOP-", CodeType::Loop},
}};

// Crockford's base32 symbols, taken literally: I, L, O and U are not read as look-alikes but refused.
constexpr std::string_view kCodeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Changes ASCII letters only, whatever the locale, and keeps the length, so a size checked on the
// trimmed text also holds for the upper-cased copy.
char code_ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool code_group_ok(std::string_view group) {
  if (group.size() != kCodeGroupLength) return false;
  for (const char c : group) {
    if (kCodeAlphabet.find(c) == std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

std::string_view to_string(CodeType type) {
  switch (type) {
    case CodeType::Vexo:
      return "Vexo";
    case CodeType::Skill:
      return "Skill";
    case CodeType::Work:
      return "Work";
    case CodeType::Role:
      return "Role";
    case CodeType::Loop:
      return "Loop";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return "Unknown";
}

std::optional<InstallCode> parse_code(std::string_view text) {
  // A code is ASCII; text that is not even UTF-8 cannot be one (and could not be trimmed as text).
  if (!common::text::is_valid_utf8(text)) return std::nullopt;
  const std::string_view trimmed = common::text::trim(text);
  if (trimmed.size() < kCodePrefixLength) return std::nullopt;

  std::string upper(trimmed);
  for (char& c : upper) c = code_ascii_upper(c);

  const std::string_view head = std::string_view(upper).substr(0, kCodePrefixLength);
  const CodePrefix* prefix = nullptr;
  for (const CodePrefix& candidate : kCodePrefixes) {
    if (candidate.text == head) prefix = &candidate;
  }
  if (prefix == nullptr || trimmed.size() != kCodeLength) return std::nullopt;

  const std::string_view groups = std::string_view(upper).substr(kCodePrefixLength);
  // Nine bytes remain here, so "7K3M-Q9XZ" splits at index 4 into two groups of four. A hyphen
  // anywhere else makes one group too short, and code_group_ok refuses it.
  const std::size_t hyphen = groups.find('-');
  if (hyphen == std::string_view::npos) return std::nullopt;
  const std::string_view first = groups.substr(0, hyphen);
  const std::string_view second = groups.substr(hyphen + 1);
  if (!code_group_ok(first) || !code_group_ok(second)) return std::nullopt;  // a second hyphen fails here
  // The code is returned in the case it was typed: " role-7k3m-q9xz " gives Role and
  // "role-7k3m-q9xz".
  return InstallCode{prefix->type, std::string(trimmed)};
}

}  // namespace vexo::comm
