/*
 * Holds the rules a skill record is checked against: whether its name and texts are well formed,
 * whether a message calls for it, and whether it may run on this system. Parsing a SKILL.md ends
 * with validate, and the loader drops skills whose platform list does not match. These checks read
 * the record and change nothing.
 */
#include "tools/skills/skill.hpp"

#include "common/text.hpp"

namespace vexo::tools::skills {

namespace {

// Counts code points, not bytes, so a two-byte letter such as é uses up one place of a limit. The
// loop relies on next_code_point moving the position forward.
std::size_t skill_char_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    common::text::next_code_point(text, pos);
    ++count;
  }
  return count;
}

bool skill_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool skill_ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> Skill::validate() const {
  // The empty name must be ruled out first, since front() and back() below need at least one
  // character.
  if (name.empty()) return std::unexpected("skill name is required");
  if (const auto length = skill_char_count(name); length > 64) {
    return std::unexpected("skill name exceeds 64 characters: " + std::to_string(length));
  }
  if (name.front() == '-' || name.back() == '-') {
    return std::unexpected("skill name must not start or end with a hyphen");
  }
  // demo-tool passes, demo--tool does not.
  if (name.find("--") != std::string::npos) return std::unexpected("skill name must not contain consecutive hyphens");
  for (const char c : name) {
    if (!skill_name_char(c)) {
      return std::unexpected("skill name must contain only lowercase letters, digits, and hyphens");
    }
  }
  if (description.empty()) return std::unexpected("skill description is required");
  if (const auto length = skill_char_count(description); length > 1024) {
    return std::unexpected("skill description exceeds 1024 characters: " + std::to_string(length));
  }
  if (const auto length = skill_char_count(compatibility); length > 500) {
    return std::unexpected("compatibility exceeds 500 characters: " + std::to_string(length));
  }
  return {};
}

bool Skill::matches_triggers(std::string_view message) const {
  if (triggers.empty()) return false;
  // The message is lower-cased once, ahead of the loop; the triggers are lower-cased one at a time
  // until one matches.
  const std::string lowered = common::text::to_lower(message);
  for (const auto& trigger : triggers) {
    if (lowered.find(common::text::to_lower(trigger)) != std::string::npos) return true;
  }
  return false;
}

bool platform_matches(const std::vector<std::string>& platforms) {
  if (platforms.empty()) return true;
  for (const auto& entry : platforms) {
    // One match is enough: macos and Linux together pass, macos alone does not. An unknown name is
    // no error, it just does not match.
    if (skill_ascii_iequals(entry, kSkillPlatformName)) return true;
  }
  return false;
}

}  // namespace vexo::tools::skills
