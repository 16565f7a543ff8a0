/*
 * Host patterns, debug output and glob paths are each handled by a free function that shares no
 * state with the others.
 */
#include "sandbox/utils.hpp"

#include <cstdio>
#include <cstdlib>

#include "common/text.hpp"

namespace vexo::sandbox {

bool matches_domain_pattern(std::string_view host, std::string_view pattern) {
  if (pattern.size() >= 2 && pattern.starts_with("*.")) {
    // The dot put before the domain forces a label boundary: "*.example.com" accepts
    // "a.example.com" but rejects "badexample.com" and "example.com".
    const std::string domain = common::text::to_lower(pattern.substr(2));
    const std::string lowered = common::text::to_lower(host);
    return lowered.ends_with("." + domain);
  }
  return common::text::to_lower(host) == common::text::to_lower(pattern);
}

void debug_log(std::string_view message, std::optional<std::string_view> level) {
  const char* flag = std::getenv("VEXO_DEBUG");
  // A value that is not valid UTF-8 counts as unset.
  if (flag == nullptr || !common::text::is_valid_utf8(flag)) return;
  std::string_view prefix = " ";
  if (level && level->starts_with("error")) prefix = " ERROR: ";
  if (level && level->starts_with("warn")) prefix = " WARN: ";
  const std::string line = "[SandboxDebug]" + std::string(prefix) + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

bool contains_glob_chars(std::string_view path) { return path.find_first_of("*?[]") != std::string_view::npos; }

std::string remove_trailing_glob_suffix(std::string_view path) {
  if (path.ends_with("/**")) path.remove_suffix(3);
  if (path.empty()) return "/";
  return std::string(path);
}

}  // namespace vexo::sandbox
