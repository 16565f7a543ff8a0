#pragma once
// The ROLE.md text as the roles routes read and write it: the front matter between two "---" marks (name,
// description, skills, pricing), the text of a blank role, the text regenerated when a role's name or
// description is edited, and the copy's text with its name line replaced.
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace vexo::server::handlers::roles {

struct RolePricing {
  std::string model;
  double cost = 0;
  bool operator==(const RolePricing&) const = default;
};

struct RoleFrontmatter {
  std::string name;
  std::string description;
  std::vector<std::string> skills;
  std::optional<RolePricing> pricing;
  bool operator==(const RoleFrontmatter&) const = default;
};

struct ParsedRoleMd {
  RoleFrontmatter frontmatter;
  std::string body;  // trimmed
};

// The ROLE.md of a role created blank (40 bytes).
inline constexpr std::string_view kBlankRoleMd = "---\nname: New Agent\ndescription: \"\"\n---\n";

// Splits and reads a ROLE.md text. Validation errors: "ROLE.md must start with YAML frontmatter (---)",
// "missing closing --- in frontmatter", "invalid YAML frontmatter: " + the reader's message.
std::expected<ParsedRoleMd, common::AppError> parse_frontmatter(std::string_view text);

// {"model", "cost"} with a cost that is not finite as null.
nlohmann::json pricing_json(const RolePricing& pricing);

// The ROLE.md rebuilt from a name and description and the front matter's skills, pricing and body; other
// front-matter keys do not survive.
std::string regenerate_role_md(std::string_view name, std::string_view description, const ParsedRoleMd& parsed);

// The copy's ROLE.md: unchanged without "name:" anywhere; otherwise every line ends in "\n" (carriage returns
// before a line feed dropped) and the first line starting with "name:" after its blanks names the copy.
std::string duplicate_role_md(std::string_view role_md, std::string_view new_name);

}  // namespace vexo::server::handlers::roles
