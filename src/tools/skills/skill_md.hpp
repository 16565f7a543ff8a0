#pragma once
// The SKILL.md format: YAML front matter between two lines of three hyphens, then Markdown. The split is
// shared with every other definition file of the same layout (advisors).
#include <expected>
#include <string>
#include <string_view>

#include "tools/skills/skill.hpp"

namespace vexo::tools::skills {

struct Frontmatter {
  std::string yaml;  // the front matter exactly as written (not trimmed)
  std::string body;  // the text after the closing marker, trimmed of white space
};

// Splits a definition file; fails on bytes that are not UTF-8 or a missing opening or closing marker.
std::expected<Frontmatter, std::string> split_frontmatter(std::string_view bytes);

// A validated skill from the bytes of a SKILL.md: body set, path and dir absent, enabled false.
std::expected<Skill, std::string> parse_skill_md(std::string_view bytes);

}  // namespace vexo::tools::skills
