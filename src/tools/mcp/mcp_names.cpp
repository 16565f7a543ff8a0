/*
 * Derives plain lower-case names from free text. One function reduces a name to letters, digits
 * and inner underscores; the other only joins two parts and leaves their punctuation alone.
 */
#include "tools/mcp/mcp_names.hpp"

#include "common/text.hpp"

namespace vexo::tools {

namespace {

std::string names_lower_blanks(std::string_view text) {
  std::string lowered = common::text::to_lower(text);
  for (char& c : lowered) {
    if (c == ' ') c = '_';
  }
  return lowered;
}

}  // namespace

std::string server_slug(std::string_view name) {
  const std::string lowered = common::text::to_lower(name);
  std::string slug;
  slug.reserve(lowered.size());
  std::size_t pos = 0;
  // Steps by whole code points, relying on next_code_point to advance pos, so a multi-byte letter
  // is copied entire and a multi-byte symbol becomes one "_".
  while (pos < lowered.size()) {
    const std::size_t start = pos;
    const auto code_point = common::text::next_code_point(lowered, pos);
    if (code_point && common::text::is_alphanumeric(*code_point)) {
      slug.append(lowered, start, pos - start);
    } else {
      slug.push_back('_');
    }
  }
  // " Git-Hub!" has become "_git_hub_": first is 1, last is 7, so 7 characters remain, "git_hub".
  // With nothing but underscores the result is empty.
  const auto first = slug.find_first_not_of('_');
  if (first == std::string::npos) return {};
  return slug.substr(first, slug.find_last_not_of('_') - first + 1);
}

std::string mcp_tool_name(std::string_view server, std::string_view tool) {
  return "mcp__" + names_lower_blanks(server) + "__" + names_lower_blanks(tool);
}

}  // namespace vexo::tools
