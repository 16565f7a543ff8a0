#pragma once
// Shell-style name patterns: "?" one character, "*" any run, "[a-z]" / "[!a-z]" one character of (not of) a
// set, and "**" as a whole path component for any number of directories. Matching is case-sensitive and a
// leading "." needs no literal dot. A pattern that is not valid (an unclosed "[", "**" inside a component)
// matches nothing.
#include <string>
#include <string_view>

namespace vexo::tools::os {

enum class GlobMode {
  Name,  // one path component: nothing to say about separators
  Path,  // a relative path: "*" also crosses "/" and "\", which match each other
};

// True when the pattern contains "*", "?" or "[".
bool glob_has_wildcard(std::string_view pattern);
// True when the pattern is well-formed.
bool glob_is_valid(std::string_view pattern);
// True when the whole text matches the pattern (both UTF-8).
bool glob_match(std::string_view pattern, std::string_view text, GlobMode mode = GlobMode::Path);

}  // namespace vexo::tools::os
